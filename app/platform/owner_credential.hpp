// The owner key that authorizes publishing requests on the user's account ("X-Quivane-Key").
//
// Linux: FileOwnerCredential reads it for each operation from "publish-key" in applicationConfigFolder()
// ($XDG_CONFIG_HOME/Quivane/publish-key, else ~/.config/Quivane/publish-key): the first line, trimmed. The application
// never writes that file. It is refused when it is missing, a symbolic link, not a regular file, not owned by the
// user running the application, readable or writable by group or others, empty (or blank on its first line), or
// when the key holds anything but printable ASCII. Test double: FakeOwnerCredential
// (tests/app/support/fake_owner_credential.hpp).
#pragma once

#include <QString>

#include <expected>

namespace quivane::app::platform {

// Why the key file was refused. Nothing here ever holds the key or any part of the file.
struct OwnerCredentialProblem {
    enum class Kind {
        missing,       // no such file (or a folder on its path is missing)
        symbolicLink,  // the name is a symbolic link
        notAFile,      // a folder or another kind of file
        notOwned,      // owned by another user
        notPrivate,    // readable or writable by group or others
        empty,         // no key on its first line
        notAKey,       // too long, or not printable ASCII
        unreadable,    // could not be opened or read for another reason (`detail` says which)
    };

    Kind kind = Kind::missing;
    QString path;    // the file as looked for
    QString detail;  // the system's text of the reason for `unreadable`; the mode for `notPrivate`

    // One line for the log, naming the file and the reason.
    QString logText() const;
    // One sentence for the user in the interface language: the file (the home folder written "~"), what is wrong
    // with it and what to do.
    QString userText() const;

    bool operator==(const OwnerCredentialProblem&) const = default;
};

class OwnerCredential {
public:
    virtual ~OwnerCredential() = default;
    // The key, or why there is none. Any thread.
    virtual std::expected<QString, OwnerCredentialProblem> read() const = 0;
};

class FileOwnerCredential final : public OwnerCredential {
public:
    // `path` empty: publish-key in applicationConfigFolder(), looked up at each read.
    explicit FileOwnerCredential(QString path = {}) : path_(std::move(path)) {}
    std::expected<QString, OwnerCredentialProblem> read() const override;

    static QString defaultPath();

private:
    QString path_;
};

}  // namespace quivane::app::platform
