// The owner key that authorizes publishing requests on the user's account ("X-Quivane-Key").
//
// Linux: FileOwnerCredential reads it for each operation from "publish-key" in applicationConfigFolder()
// ($XDG_CONFIG_HOME/Quivane/publish-key, else ~/.config/Quivane/publish-key): the first line, trimmed. The application
// never writes that file. It is refused when it is missing, empty, a symbolic link, not a regular file, readable by
// group or others, or when the key holds anything but printable ASCII. Test double: FakeOwnerCredential
// (tests/app/support/fake_owner_credential.hpp).
#pragma once

#include <QString>

#include <expected>

namespace quivane::app::platform {

class OwnerCredential {
public:
    virtual ~OwnerCredential() = default;
    // The key, or why there is none (a text for the log that never holds the key). Any thread.
    virtual std::expected<QString, QString> read() const = 0;
};

class FileOwnerCredential final : public OwnerCredential {
public:
    // `path` empty: publish-key in applicationConfigFolder(), looked up at each read.
    explicit FileOwnerCredential(QString path = {}) : path_(std::move(path)) {}
    std::expected<QString, QString> read() const override;

    static QString defaultPath();

private:
    QString path_;
};

}  // namespace quivane::app::platform
