/*
 * Tests update_chain_for_generation, which reads any ascmhl_chain.xml already in an ASC MHL
 * folder, appends an entry for a new generation manifest, and writes the whole file back in a
 * fixed normalised form. Each entry holds the sequence number, the manifest's file name and the C4
 * id of its bytes. The helpers put generation files on disk and build the exact XML the update
 * must emit, so the tests compare whole files byte for byte. A malformed chain must fail with an
 * InvalidChain error that names the chain path, and must leave the file as it was. A repeated
 * sequence number fails as Inconsistent, and a chain that is not UTF-8 fails as an Io error.
 */
#include "core/asc_mhl/chain.hpp"

#include <gtest/gtest.h>

#include "core/asc_mhl/c4.hpp"
#include "core/base/errors.hpp"
#include "tests/core/asc_mhl/scope_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xml_schema.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::asc_mhl;
using namespace quivane::asc_mhl::chain;
using quivane::test::TempDir;

namespace {

// Reads the string's characters as raw bytes, so expected ids come from the same bytes the chain
// update reads back from the manifest file.
std::string c4_of(std::string_view bytes) {
    return c4::id_of_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A generation file with the given content, as the writer would hand it to the chain update.
writer::WrittenGeneration generation(const fs::path& folder, std::uint64_t sequence, const std::string& name,
                                     std::string_view content) {
    // The file is written first because fs::canonical fails on a path that does not exist; writing
    // it also creates the folder.
    test::write_file(folder / name, content);
    // The path is canonical, matching the canonical folder the update compares it against; the
    // fields are full path, bare file name and sequence number.
    return {fs::canonical(folder) / name, name, sequence};
}

// Exact text of one entry as the update writes it: two-space indent, one attribute, and path and
// c4 on their own lines with four-space indent. The path is inserted verbatim, so callers pass
// text that is already escaped, such as "&amp;".
std::string entry_xml(std::uint64_t n, std::string_view path, std::string_view c4) {
    return "  <hashlist sequencenr=\"" + std::to_string(n) + "\">\n    <path>" + std::string(path) +
           "</path>\n    <c4>" + std::string(c4) + "</c4>\n  </hashlist>\n";
}

// Whole chain file: XML declaration, root in the directory namespace, then the entries.
// chain_xml("") gives a root with no hashlist, which serves as a malformed case below.
std::string chain_xml(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n" +
           entries + "</ascmhldirectory>\n";
}

}  // namespace

TEST(ChainFile, FirstGenerationWritesExactlyOneEntryWithTheManifestsC4) {
    TempDir dir;
    const fs::path folder = dir / "ascmhl";
    const auto gen = generation(folder, 1, "0001_A001_2026-06-20_140309Z.mhl", "manifest bytes");

    // No chain file exists yet, so this update creates one holding only the new entry.
    auto updated = update_chain_for_generation(folder, gen);
    ASSERT_TRUE(updated.has_value()) << updated.error().display();
    const std::string expected_c4 = c4_of("manifest bytes");
    EXPECT_EQ(updated->path, fs::canonical(folder) / "ascmhl_chain.xml");
    // ChainEntry fields are in the order file name, c4, sequence number.
    EXPECT_EQ(updated->entries, (std::vector<ChainEntry>{{gen.file_name, expected_c4, 1}}));
    EXPECT_EQ(test::read_file(updated->path), chain_xml(entry_xml(1, gen.file_name, expected_c4)));
    EXPECT_TRUE(test::asc_mhl_schema_valid(updated->path, "ASCMHLDirectory.xsd"));
    // Once the update succeeds, no file whose name contains ".qvpart." may be left in the folder.
    for (const auto& e : fs::directory_iterator(folder)) {
        EXPECT_EQ(e.path().native().find(".qvpart."), std::string::npos) << e.path();
    }
}

TEST(ChainFile, ExistingEntriesKeepTheirOrderAndFormIsNormalised) {
    TempDir dir;
    const fs::path folder = dir / "ascmhl";
    const std::string c4_a = c4_of("a");
    const std::string c4_b = c4_of("b");
    // Entries 2 then 1, a c4 wrapped in white space, an escaped path, a comment and other spacing.
    test::write_file(folder / "ascmhl_chain.xml",
                     "<?xml version=\"1.0\"?><!-- kept? no -->\n<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\" "
                     "extra=\"1\">"
                     "<hashlist sequencenr=\"2\"><path>0002_A&amp;B.mhl</path><c4>\n  " +
                         c4_b +
                         " \n</c4></hashlist>"
                         "<hashlist\tsequencenr=\"+1\"><path>0001_A.mhl</path><c4>" +
                         c4_a +
                         "</c4></hashlist>"
                         "</ascmhldirectory>");
    const auto gen = generation(folder, 3, "0003_A.mhl", "third");

    // The existing entries are 2 then 1, and the new entry 3 goes after them; entries are never
    // re-sorted by number.
    auto updated = update_chain_for_generation(folder, gen);
    ASSERT_TRUE(updated.has_value()) << updated.error().display();
    // The expected text shows what normalising does: the comment and the extra root attribute are
    // dropped, the whitespace around c4_b is trimmed, "+1" and a tab before the attribute are
    // accepted as 1, and the path keeps its "&amp;" escape.
    EXPECT_EQ(test::read_file(updated->path),
              chain_xml(entry_xml(2, "0002_A&amp;B.mhl", c4_b) + entry_xml(1, "0001_A.mhl", c4_a) +
                        entry_xml(3, "0003_A.mhl", c4_of("third"))));
    EXPECT_TRUE(test::asc_mhl_schema_valid(updated->path, "ASCMHLDirectory.xsd"));
}

TEST(ChainFile, MalformedChainsFailWithTheirMessageAndStayUnchanged) {
    const std::string c4_a = c4_of("a");
    const std::string good_entry = entry_xml(1, "0001_A.mhl", c4_a);
    struct Case {
        std::string text;
        std::string message;  // after "invalid ASC MHL chain <path>: "
    };
    // Each case triggers a different parser check. The sequencenr messages follow the integer
    // parser's own wording for a bad digit, an empty string, and a value one past the largest
    // 64-bit unsigned number.
    const Case cases[] = {
        {"<root/>", "missing <ascmhldirectory> root"},
        {"<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\"", "unterminated <ascmhldirectory> start tag"},
        {"<ascmhldirectory>" + good_entry + "</ascmhldirectory>",
         "ascmhldirectory root is missing the ASC MHL directory namespace"},
        {"<ascmhldirectory xmlns=\"urn:ASC:MHL:v2.0\">" + good_entry + "</ascmhldirectory>",
         "ascmhldirectory root is missing the ASC MHL directory namespace"},
        {"<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">" + good_entry,
         "missing </ascmhldirectory> root close"},
        {chain_xml(""), "ASC MHL chain contains no hashlist entries"},
        {chain_xml("<hashlists/>"), "ASC MHL chain contains no hashlist entries"},
        {chain_xml("<hashlist sequencenr=\"1a\"><path>a</path><c4>" + c4_a + "</c4></hashlist>"),
         "invalid hashlist sequencenr \"1a\": invalid digit found in string"},
        {chain_xml("<hashlist sequencenr=\"\"></hashlist>"),
         "invalid hashlist sequencenr \"\": cannot parse integer from empty string"},
        {chain_xml("<hashlist sequencenr=\"18446744073709551616\"></hashlist>"),
         "invalid hashlist sequencenr \"18446744073709551616\": number too large to fit in target type"},
        {chain_xml("<hashlist id=\"1\"></hashlist>"), "hashlist is missing sequencenr attribute"},
        {chain_xml("<hashlist sequencenr=\"1></hashlist>"), "unterminated sequencenr attribute"},
        {chain_xml("<hashlist sequencenr=\"1\"><path>a</path>"), "unterminated <hashlist> element"},
        {chain_xml("<hashlist sequencenr=\"1\"><path id=\"x\">a</path><c4>" + c4_a + "</c4></hashlist>"),
         "missing ASC MHL chain element <path>"},
        {chain_xml("<hashlist sequencenr=\"1\"><path>a<c4>" + c4_a + "</c4></hashlist>"),
         "missing ASC MHL chain element </path>"},
        {chain_xml("<hashlist sequencenr=\"1\"><path></path><c4>" + c4_a + "</c4></hashlist>"),
         "hashlist path is empty"},
        {chain_xml("<hashlist sequencenr=\"1\"><path>a&nbsp;</path><c4>" + c4_a + "</c4></hashlist>"),
         "unsupported XML entity &nbsp;"},
        {chain_xml("<hashlist sequencenr=\"1\"><path>a</path><c4>c4xyz</c4></hashlist>"),
         "invalid c4 digest: " + c4::decode_digest("c4xyz").error().display()},
    };
    TempDir dir;
    const fs::path folder = dir / "ascmhl";
    // One generation at sequence 2 is reused for every case, since each case fails before anything
    // is appended.
    const auto gen = generation(folder, 2, "0002_A.mhl", "second");
    // The path is canonical because the expected error text embeds it exactly.
    const fs::path chain_path = fs::canonical(folder) / "ascmhl_chain.xml";
    for (const Case& c : cases) {
        // Each case overwrites the chain file. Because a failed update leaves the file alone, no
        // case sees what an earlier case left behind.
        test::write_file(chain_path, c.text);
        auto updated = update_chain_for_generation(folder, gen);
        ASSERT_FALSE(updated.has_value()) << c.message;
        // Every case is the InvalidChain kind, not Io or Inconsistent.
        EXPECT_NE(updated.error().as<chain_error::InvalidChain>(), nullptr) << c.message;
        EXPECT_EQ(updated.error().display(), "invalid ASC MHL chain " + chain_path.native() + ": " + c.message);
        // The file must still match the case text byte for byte, so a failed parse writes nothing
        // at all.
        EXPECT_EQ(test::read_file(chain_path), c.text);
    }
}

TEST(ChainFile, ARepeatedSequenceNumberIsAnInconsistency) {
    TempDir dir;
    const fs::path folder = dir / "ascmhl";
    // Built from the canonical temp folder plus plain names, because "ascmhl" does not exist yet
    // when this line runs.
    const fs::path chain_path = fs::canonical(dir.path()) / "ascmhl" / "ascmhl_chain.xml";
    const std::string c4_a = c4_of("a");

    // Already in the file, even under the same name.
    const auto gen = generation(folder, 1, "0001_A.mhl", "a");
    test::write_file(folder / "ascmhl_chain.xml", chain_xml(entry_xml(1, "0001_A.mhl", c4_a)));
    auto updated = update_chain_for_generation(folder, gen);
    ASSERT_FALSE(updated.has_value());
    EXPECT_NE(updated.error().as<chain_error::Inconsistent>(), nullptr);
    // An entry with the same sequence number is refused even when its name and content match the
    // existing one; the message names the file already there and the file being appended.
    EXPECT_EQ(updated.error().display(), "ASC MHL chain/manifest inconsistency in " + chain_path.native() +
                                             ": sequencenr 1 already points to 0001_A.mhl, cannot append 0001_A.mhl");

    // Twice within the file.
    test::write_file(folder / "ascmhl_chain.xml",
                     chain_xml(entry_xml(4, "0004_A.mhl", c4_a) + entry_xml(4, "0004_B.mhl", c4_a)));
    // Sequence 5 is new, but the two entries numbered 4 clash while the file is read. The first of
    // them is reported as the holder and the second as the entry being appended.
    updated = update_chain_for_generation(folder, generation(folder, 5, "0005_A.mhl", "e"));
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().display(), "ASC MHL chain/manifest inconsistency in " + chain_path.native() +
                                             ": sequencenr 4 already points to 0004_A.mhl, cannot append 0004_B.mhl");
}

TEST(ChainFile, ManifestMustLieInTheFolderAndTheChainMustBeUtf8) {
    TempDir dir;
    const fs::path folder = dir / "ascmhl";
    fs::create_directories(folder);
    // A manifest in a sibling folder of the ASC MHL folder.
    const auto elsewhere = generation(dir / "other", 1, "0001_A.mhl", "a");
    auto updated = update_chain_for_generation(folder, elsewhere);
    ASSERT_FALSE(updated.has_value());
    // The error names the manifest's own path and the canonical folder it should lie in.
    EXPECT_EQ(updated.error().display(), "invalid ASC MHL chain " + elsewhere.path.native() +
                                             ": generation manifest is outside ASC MHL folder " +
                                             fs::canonical(folder).native());

    // The same folder through a symbolic link is the same folder.
    fs::create_directory_symlink(folder, dir / "link");
    auto linked = generation(folder, 1, "0001_A.mhl", "a");
    // The manifest path is spelled through the symlink, yet it is accepted, because both sides are
    // compared after they are canonicalised.
    linked.path = dir / "link" / "0001_A.mhl";
    ASSERT_TRUE(update_chain_for_generation(folder, linked).has_value());

    const fs::path chain_path = fs::canonical(folder) / "ascmhl_chain.xml";
    // A byte that is not valid UTF-8 inside the root tag.
    test::write_file(chain_path, "<ascmhldirectory \xff>");
    updated = update_chain_for_generation(folder, generation(folder, 2, "0002_A.mhl", "b"));
    ASSERT_FALSE(updated.has_value());
    // This input is reported as an Io error carrying the stream's UTF-8 message, not as an
    // InvalidChain.
    ASSERT_NE(updated.error().as<chain_error::Io>(), nullptr);
    EXPECT_EQ(updated.error().display(), chain_path.native() + ": stream did not contain valid UTF-8");
}
