// The application's one way to replace a file on disk so that readers see either the old content or the new, never
// a part of it, even across a crash or a power cut.
//
// writeFileAtomically(path, data) creates a hidden temporary file ".<name>-<UUID>.tmp" in the folder of `path`
// (exclusively, never through a link), writes `data` into it, syncs it, closes it, renames it over `path` and then
// syncs the folder so the rename itself is durable. Every failure removes the temporary file, so an existing file at
// `path` changes only by that rename. The folder is not created: a missing folder is an error. A link at `path` is
// replaced by the file (its target is left alone); a folder at `path` makes the rename fail.
#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace quivane::app::platform {

struct AtomicWriteError {
    QString description;  // what failed, on which file, and why
    int posixCode = 0;    // the errno of the failed system call
    bool operator==(const AtomicWriteError&) const = default;
};

std::expected<void, AtomicWriteError> writeFileAtomically(const QString& path, const QByteArray& data);

}  // namespace quivane::app::platform
