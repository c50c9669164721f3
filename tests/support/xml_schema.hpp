// Validating a written ASC MHL file against the published schemas with xmllint.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace quivane::test {

// Runs `xmllint --noout --schema "$QUIVANE_TEST_ASC_MHL_XSD/<xsd>" <file>`; adds a test failure with xmllint's
// messages and returns false when the file does not validate.
inline bool asc_mhl_schema_valid(const std::filesystem::path& file, std::string_view xsd = "ASCMHL.xsd") {
    const char* xsd_dir = std::getenv("QUIVANE_TEST_ASC_MHL_XSD");
    if (xsd_dir == nullptr) {
        ADD_FAILURE() << "QUIVANE_TEST_ASC_MHL_XSD is not set";
        return false;
    }
    TempDir dir("quivane-xsd");
    const std::string schema = (std::filesystem::path(xsd_dir) / xsd).string();
    const std::string errors = (dir / "xmllint.err").string();
    for (const std::string& part : {schema, file.string(), errors}) {
        if (part.find('\'') != std::string::npos) {
            ADD_FAILURE() << "unexpected quote in a test path: " << part;
            return false;
        }
    }
    const std::string command = "xmllint --noout --schema '" + schema + "' '" + file.string() + "' 2>'" + errors + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << file << " does not validate against " << xsd << ":\n" << read_file(errors);
        return false;
    }
    return true;
}

// Runs `xmllint --noout <file>`: adds a test failure with xmllint's messages and returns false when the file is not
// well-formed XML.
inline bool xml_well_formed(const std::filesystem::path& file) {
    TempDir dir("quivane-xml");
    const std::string errors = (dir / "xmllint.err").string();
    for (const std::string& part : {file.string(), errors}) {
        if (part.find('\'') != std::string::npos) {
            ADD_FAILURE() << "unexpected quote in a test path: " << part;
            return false;
        }
    }
    const std::string command = "xmllint --noout '" + file.string() + "' 2>'" + errors + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << file << " is not well-formed XML:\n" << read_file(errors);
        return false;
    }
    return true;
}

// The same for a text, written to a temporary file first.
inline bool asc_mhl_schema_valid_text(std::string_view text, std::string_view xsd = "ASCMHL.xsd") {
    TempDir dir("quivane-xsd");
    const std::filesystem::path file = dir / "document.xml";
    write_file(file, text);
    return asc_mhl_schema_valid(file, xsd);
}

}  // namespace quivane::test
