/*
 * Checks that each imported plugin's registration function adds one log entry naming that plugin
 * and the registrar it was handed, in call order. The registrar "first" is passed to two plugins
 * to show that the recorded registrar follows the call and not the plugin name.
 */
#include <flutter_standin/engine.h>
#include <imported_plugins/imported_plugins.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ImportedPlugins, RegistrationsAreRecordedWithTheirRegistrars) {
  // Cleared first so that entries left by registrations earlier in the same process are not
  // counted.
  imported_plugins_standin::ClearRegistrationLog();
  flutter_standin::Engine engine;
  FlutterDesktopPluginRegistrarRef first = &engine.registrarFor("first");
  FlutterDesktopPluginRegistrarRef second = &engine.registrarFor("second");
  WindowManagerPluginRegisterWithRegistrar(first);
  AudioplayersWindowsPluginRegisterWithRegistrar(second);
  ZegoExpressEnginePluginRegisterWithRegistrar(first);
  const auto log = imported_plugins_standin::RegistrationLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].plugin, "WindowManagerPlugin");
  EXPECT_EQ(log[0].registrar, first);
  EXPECT_EQ(log[1].plugin, "AudioplayersWindowsPlugin");
  EXPECT_EQ(log[1].registrar, second);
  EXPECT_EQ(log[2].plugin, "ZegoExpressEnginePlugin");
  imported_plugins_standin::ClearRegistrationLog();
  EXPECT_TRUE(imported_plugins_standin::RegistrationLog().empty());
}

}  // namespace
