// The status bar's figures as the card session model's port gives them: the bridge's start-up outcome is read as a
// value, whatever the interface language.
#include "app/base/localization.hpp"
#include "app/shell/card_session_model_adapter.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/interface_language.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using testing::ModelHarness;

using test::InterfaceLanguageScope;

TEST(CardSessionModelAdapter, TheBridgeFailureNoticeFollowsTheStartUpOutcomeInEitherLanguage) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        InterfaceLanguageScope scope(language);
        ModelHarness h;
        h.openFailure = BridgeClientError::contextCreateFailed();
        CardSessionModel& model = h.make();
        CardSessionModelAdapter port(model);
        EXPECT_EQ(model.bridgeStartup().state, BridgeStartup::State::pending);
        EXPECT_FALSE(port.statusBarFigures().bridgeFailureMessage);

        int changes = 0;
        QObject::connect(&port, &CardSessionModelPort::statusBarFiguresChanged, [&] { ++changes; });
        ASSERT_TRUE(h.bootstrap());
        EXPECT_GT(changes, 0);
        EXPECT_EQ(model.bridgeStartup(),
                  (BridgeStartup{BridgeStartup::State::failed, QStringLiteral("qv_context_create returned null")}));
        EXPECT_EQ(port.statusBarFigures().bridgeFailureMessage, QStringLiteral("qv_context_create returned null"));

        // The footer text changing on its own does not end the failure; a start that comes up does.
        model.setFooterStatus(localizedText("Bridge ready", language));
        EXPECT_TRUE(port.statusBarFigures().bridgeFailureMessage);
        h.openFailure.reset();
        ASSERT_TRUE(h.bootstrap());
        EXPECT_EQ(model.bridgeStartup().state, BridgeStartup::State::ready);
        EXPECT_FALSE(port.statusBarFigures().bridgeFailureMessage);
    }
}

}  // namespace
}  // namespace quivane::app
