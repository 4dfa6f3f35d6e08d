// The desktop program's built-in files and icons.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Resources.h"
#include "gui/BitmapResource.h"

// Loads each listed icon by name and checks that it decodes, has its group's width and height, and
// is as long as its source file, then checks how text resources are decoded. Both go through
// GetResource, which gives one character per byte for icons but decoded characters for texts.
// Unusable names yield an invalid icon or an empty text.
TEST(DesktopResources, EveryIconHasItsSize) {
  struct Case {
    int size;
    std::vector<const char*> names;
  };
  const Case cases[] = {
      {128, {"usb.png", "usb_vert1.png", "usb_vert2.png", "usb_vert3.png", "usb-linux-1.png",
             "usb-linux-2.png", "usb-linux-3.png", "usb-linux-4.png", "usb-linux-5.png",
             "usb-linux-6.png", "usb-linux-7.png"}},
      {48, {"question-mark-48.png", "info-icon-48.png"}},
      {24, {"sign-error-icon.png", "sign-warning-icon.png", "sign-info-icon.png"}},
      {16, {"bullet_red.png", "bullet_orange.png", "bullet_green.png", "lock_yellow.png",
            "lock-green.png", "red-cross.png", "group.png", "usb-icon.png", "webcam.png",
            "iphone.png", "mass_storage.png", "printer.png", "bluetooth.png", "keyboard.png",
            "mouse.png", "connect.png", "audio.png", "monitor_link.png", "smartcard.png",
            "smartcard_blue.png", "modem.png"}},
  };
  int count = 0;
  for (const Case& c : cases) {
    for (const char* name : c.names) {
      const wxIcon icon = GetBitmapResource(name);
      ASSERT_TRUE(icon.IsOk()) << name;
      EXPECT_EQ(icon.GetWidth(), c.size) << name;
      EXPECT_EQ(icon.GetHeight(), c.size) << name;
      // One character per byte, zero bytes included.
      EXPECT_EQ(GetResource(name).length(),
                std::filesystem::file_size(std::string(RMXU_RESOURCES_DIR "/icons/") + name))
          << name;
      ++count;
    }
  }
  // 11 + 2 + 3 + 21 icons; a name added to or taken from the table must change this number too.
  EXPECT_EQ(count, 37);
  // This resource exists but is no image, the next does not exist; both give an invalid icon.
  EXPECT_FALSE(GetBitmapResource("license.txt").IsOk());
  EXPECT_FALSE(GetBitmapResource("missing.png").IsOk());
}

TEST(DesktopResources, TextsAreDecodedAsTheirEncodings) {
  const wxString language = GetResource("language.txt");
  EXPECT_TRUE(language.Contains(wxString::FromUTF8("\xE5\x85\xB3\xE9\x97\xAD")));  // Chinese
  EXPECT_TRUE(language.StartsWith("EN-US\n"));
  EXPECT_TRUE(GetResource("license.txt").StartsWith("REMOXA MANAGER"));
  EXPECT_TRUE(GetResource("UserInterface.xrc").Contains("mainFrame"));
  // Names are case-sensitive: "license.txt" is found above, this spelling is not.
  EXPECT_TRUE(GetResource("License.txt").empty());
}
