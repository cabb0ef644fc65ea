// The inform dialog's layout and fonts, which the dialog applies at every
// resize.
#include <gtest/gtest.h>

#include "ui/inform.h"

namespace {

TEST(InformLayout, TheButtonStaysCentred33PixelsAboveTheBottom) {
  struct Case {
    int w, h;
    bool button;
    InformLayout expect;
  };
  const Case cases[] = {
      {352, 326, true, {3, 0, 349, 283, 96, 293}},
      {600, 400, true, {3, 0, 597, 357, 220, 367}},  // wider and taller: still centred, still 33 up
      {352, 326, false, {3, 0, 349, 326, 0, 0}},     // no address: the text fills the client
  };
  for (const Case& c : cases) {
    const InformLayout l = LayoutInform(c.w, c.h, c.button);
    EXPECT_EQ(l.textLeft, c.expect.textLeft);
    EXPECT_EQ(l.textTop, c.expect.textTop);
    EXPECT_EQ(l.textWidth, c.expect.textWidth) << c.w;
    EXPECT_EQ(l.textHeight, c.expect.textHeight) << c.h;
    EXPECT_EQ(l.buttonLeft, c.expect.buttonLeft) << c.w;
    EXPECT_EQ(l.buttonTop, c.expect.buttonTop) << c.h;
  }
}

TEST(InformLayout, TheTextIsVerdanaUnlessAnotherFontThanTahomaIsNamed) {
  EXPECT_EQ(InformTextFace("Tahoma"), "Verdana");
  EXPECT_EQ(InformTextFace(""), "Verdana");
  EXPECT_EQ(InformTextFace("Arial"), "Arial");
}

}  // namespace

TEST(InformDialog, OnlyAWebAddressMayBeOpened) {
  const struct {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://example.com/news", true},
      {"HTTP://example.com/", true},
      {"C:\\Program Files\\Lumen\\Lumen.exe", false},
      {"\\\\server\\share\\run.exe", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"ms-settings:", false},
      {"javascript:alert(1)", false},
      {"httpx://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(InformAddressAllowed(c.address), c.allowed) << c.address;
}
