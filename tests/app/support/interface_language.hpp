// Sets the interface language for a test's scope and puts the one before back afterwards.
#pragma once

#include "app/base/localization.hpp"

namespace quivane::app::test {

class InterfaceLanguageScope {
public:
    explicit InterfaceLanguageScope(Language language) : previous_(interfaceLanguage()) {
        setInterfaceLanguage(language);
    }
    ~InterfaceLanguageScope() { setInterfaceLanguage(previous_); }
    InterfaceLanguageScope(const InterfaceLanguageScope&) = delete;
    InterfaceLanguageScope& operator=(const InterfaceLanguageScope&) = delete;

private:
    Language previous_;
};

}  // namespace quivane::app::test
