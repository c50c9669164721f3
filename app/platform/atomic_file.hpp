// The application's one way to replace a file on disk so that readers see either the old content or the new, never
// a part of it, even across a crash or a power cut.
//
// writeFileAtomically(path, data) makes a new hidden file ".qv<16 random hex digits>.tmp" in the folder of `path`
// (created exclusively, never through a link; its fixed short name leaves every legal target name writable), writes
// `data` into it, syncs it to the disk, closes
// it, renames it over `path` and then syncs the folder so the rename itself is durable. Every failure before the
// rename removes the temporary file, so an existing file at `path` changes only by that rename: it keeps its old
// content when anything fails. The folder is not created: a missing folder is an error.
//
// AtomicFileWriter does the same for content written bit by bit (a QIODevice): open() makes the temporary file,
// commit() puts it in place, and a writer destroyed or cancelled before commit() removes it.
//
// A file at `path` is replaced, a link at `path` is replaced by the file (its target is left alone), and a folder
// at `path` makes the rename fail. A failure to sync the folder after the rename is logged, not returned: the new
// content is in place by then.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace quivane::app::platform {

// The system's answer for the errno `code` as a user reads it: in the interface language for the answers a save
// meets on a drive (read-only, full, protected, gone), else as the system gives it.
QString systemErrorText(int code);

struct AtomicWriteError {
    QString description;  // for the user: what failed, on which file, and why
    int posixCode = 0;    // the errno of a failed system call; 0 for other failures

    bool operator==(const AtomicWriteError&) const = default;
};

struct AtomicWriteOptions {
    // Writes `data` into the open temporary file `fd`; the default writes all of it. Tests put a failing one here.
    using WriteData = std::function<std::expected<void, AtomicWriteError>(const QByteArray& data, int fd)>;

    // The exact permission bits of the new file regardless of the umask (0600 for a private file); without it the
    // file gets 0666 less the umask, as any new file.
    std::optional<mode_t> exactMode;
    WriteData writeData;
};

std::expected<void, AtomicWriteError> writeFileAtomically(const QString& path, const QByteArray& data,
                                                          const AtomicWriteOptions& options = {});

// The temporary file's path for a target `path`: in the same folder, ".qv" + 16 random hex digits + ".tmp".
QString atomicTemporaryPath(const QString& path);

class AtomicFileWriter : public QIODevice {
public:
    // `exactMode` as AtomicWriteOptions::exactMode.
    explicit AtomicFileWriter(QString path, std::optional<mode_t> exactMode = std::nullopt, QObject* parent = nullptr);
    ~AtomicFileWriter() override;

    // WriteOnly only: makes the temporary file (false and error() when it cannot be made).
    bool open(OpenMode mode) override;
    // Syncs, closes and renames the temporary file over the path, then syncs the folder. Fails without touching
    // the path when any write failed or the writer was cancelled.
    std::expected<void, AtomicWriteError> commit();
    // Closes and removes the temporary file; the path is left as it was.
    void cancelWriting();
    // The first failure: of open(), of a write or of commit().
    const std::optional<AtomicWriteError>& error() const { return error_; }
    const QString& path() const { return path_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    QString path_;
    std::optional<mode_t> exactMode_;
    int fd_ = -1;
    QByteArray temporaryName_;
    std::optional<AtomicWriteError> error_;
};

// The default data writer: all of `data` into `fd`, resuming after interruptions. `path` names the file in an error.
std::expected<void, AtomicWriteError> writeAllData(const QByteArray& data, int fd, const QString& path);

}  // namespace quivane::app::platform
