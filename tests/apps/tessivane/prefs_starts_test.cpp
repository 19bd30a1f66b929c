// The saved settings while many tessivane commands start at once: each start reads the settings
// and writes back what it read, and OK in the settings window saves in another process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "core/DataHandling.h"
#include "core/prefsloader.h"
#include "support/TempFolder.h"

namespace {

using tessivane::test::PrefsFolder;

// Starts `tessivane info` with this process's Preferences folder and nothing on its output.
pid_t startInfo() {
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(TESSIVANE_COMMAND, TESSIVANE_COMMAND, "info", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

// This process saves one setting after another, as the dialog's OK does, while twenty commands
// start; shortly after each save the file must still hold it. A start that had read the
// settings just before would otherwise write the old ones over it.
TEST(PrefsStarts, NoSaveIsLostToCommandsStartingAtOnce) {
  PrefsFolder prefs;
  constexpr int kTrials = 3, kStarts = 20;
  pluginDataRec setting{};
  ResetConfig(&setting, true);
  setting.sliders[0] = 0;
  PreparePrefsFile();
  ASSERT_EQ(StoreConfig(&setting), noErr);
  int saves = 0, lost = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::vector<pid_t> running;
    for (int n = 0; n < kStarts; ++n) running.push_back(startInfo());
    while (!running.empty()) {
      setting.sliders[0] = SInt16(++saves);
      PreparePrefsFile();
      ASSERT_EQ(StoreConfig(&setting), noErr);
      ::usleep(1000);
      pluginDataRec read{};
      ResetConfig(&read, true);
      ASSERT_TRUE(ReadConfig(&read));
      lost += read.sliders[0] != setting.sliders[0];
      std::erase_if(running, [](pid_t child) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) != child) return false;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tessivane info failed";
        return true;
      });
    }
  }
  EXPECT_EQ(lost, 0) << "saves of " << saves << " written over by a start";
}

}  // namespace
