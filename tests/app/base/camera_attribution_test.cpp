// The camera line of card rows and reports: model and serial as shown, and the two joined.
#include <gtest/gtest.h>

#include "app/base/camera_attribution.hpp"

namespace quivane::app {
namespace {

// The model loses a leading maker word only when another word follows it, and the match is
// case-sensitive: "canon EOS" stays whole, while "OM SYSTEM OM-1" loses just its first word. Blank
// or absent input gives nothing.
TEST(CameraAttribution, DropsMakerAndModelPrefixes) {
    using O = std::optional<QString>;
    EXPECT_EQ(displayCameraAttributionModel(O("  Canon EOS R5 ")), O("EOS R5"));
    EXPECT_EQ(displayCameraAttributionModel(O("Canon")), O("Canon"));
    EXPECT_EQ(displayCameraAttributionModel(O("OM SYSTEM OM-1")), O("SYSTEM OM-1"));
    EXPECT_EQ(displayCameraAttributionModel(O("canon EOS")), O("canon EOS"));
    EXPECT_EQ(displayCameraAttributionModel(O(" \n")), std::nullopt);
    EXPECT_EQ(displayCameraAttributionModel(std::nullopt), std::nullopt);

    // The serial loses the model only as a whole leading word followed by a space, so "ILCE" does
    // not cut "ILCE-7 99". A blank model leaves the serial as it is, and a blank serial gives
    // nothing.
    EXPECT_EQ(displayCameraAttributionSerial(O("ILCE-7SM3"), O("ILCE-7SM3 1234567")), O("1234567"));
    EXPECT_EQ(displayCameraAttributionSerial(std::nullopt, O(" 1234567 ")), O("1234567"));
    EXPECT_EQ(displayCameraAttributionSerial(O("  "), O("1234567")), O("1234567"));
    EXPECT_EQ(displayCameraAttributionSerial(O("ILCE"), O("ILCE-7 99")), O("ILCE-7 99"));
    EXPECT_EQ(displayCameraAttributionSerial(O("ILCE"), O("   ")), std::nullopt);
}

// The subtitle joins the display model and the display serial with a middle dot only when both are
// left. With one left it is that one alone, and with neither it is nullopt. The second case shows
// the serial losing the model prefix before the join.
TEST(CameraAttribution, SubtitleJoinsTheDisplayModelAndSerial) {
    using Opt = std::optional<std::string>;
    const struct {
        Opt model;
        Opt serial;
        Opt subtitle;
    } cases[] = {
        {"Canon EOS R5", "012345", "EOS R5 \u00B7 012345"},
        {"ILCE-7SM3", "ILCE-7SM3 1234567", "ILCE-7SM3 \u00B7 1234567"},
        {std::nullopt, " 1234567 ", "1234567"},
        {"  ", "1234567", "1234567"},
        {"Canon", std::nullopt, "Canon"},
        {" Nikon  Z 9 ", "", "Z 9"},
        {std::nullopt, std::nullopt, std::nullopt},
        {" ", "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formattedCameraAttributionSubtitle(c.model, c.serial), c.subtitle)
            << c.model.value_or("<none>") << " / " << c.serial.value_or("<none>");
    }
}

}  // namespace
}  // namespace quivane::app
