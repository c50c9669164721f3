// The bytes of projects.json.
//
// Writing: compact UTF-8 JSON without a final line break; a top-level array of project objects in list order
// ("[]" when empty); members in the record's field order, "projectInfo" keys sorted, "cloudProjectId" and
// "publishedURL" left out when unset; bookmark bytes as padded standard Base64; UUIDs upper case; "/" not escaped.
//
// Reading accepts members in any order and ignores unknown keys. A bookmark element may also have an earlier form:
// a bare Base64 string, or an object with "bookmarkData" whose "role" is absent or null; such an element takes
// its role from its position (0 primary, 1 backup; any other position fails). One failing element or project
// fails the whole file.
#pragma once

#include "app/projects/project.hpp"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>

namespace quivane::app {

// The file's bytes; an error text when a text cannot be written as UTF-8.
std::expected<QByteArray, QString> encodeProjects(const QList<QuivaneProject>& projects);

// The projects of the file's bytes; an error text describing the first fault.
std::expected<QList<QuivaneProject>, QString> decodeProjects(const QByteArray& bytes);

}  // namespace quivane::app
