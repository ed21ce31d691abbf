// About names the assistant as the development overrides set it: the real
// program in an Xvfb window, "Copy System Info" read back with xclip.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <cstdlib>
#include <string>

#include "tests/app/xvfb_app.h"

namespace {

class AboutAiXvfb : public quarn_test::XvfbApp {};

// A stored assistant that is off is turned on by a valid provider override,
// which names the provider by its label and its built-in model.
TEST_F(AboutAiXvfb, TheProviderOverrideNamesLabelAndModel) {
  const char* url = std::getenv("QUARN_TEST_PG_URL");
  ASSERT_TRUE(url != nullptr && *url != '\0') << "QUARN_TEST_PG_URL is not set";
  {
    QFile ai(data_dir() + "/ai.json");
    ASSERT_TRUE(ai.open(QIODevice::WriteOnly));
    ai.write("{\"enabled\": false}\n");
  }
  const QString script = R"SH(
start
win 'Quarn — Orders' || { kill $pid; exit 90; }
sleep 1.5
shot "about-ai-custom"
xdotool key Tab space
sleep 0.5
xclip -o -selection clipboard > "$T/clip"
quit
)SH";
  ASSERT_EQ(run(script, {"QUARN_DEV_URL=" + QString::fromUtf8(url), "QUARN_DEV_NAME=Orders",
                         "QUARN_DEV_ABOUT=1", "QUARN_DEV_AI_PROVIDER=custom"}),
            0)
      << why();
  const QStringList lines = read(dir_.filePath("clip")).split('\n');
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[3], "AI: OpenAI-compatible endpoint \u00b7 model");
}

}  // namespace
