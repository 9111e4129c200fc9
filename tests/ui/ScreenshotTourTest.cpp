// The screenshot tour runs under Xvfb and leaves a non-empty picture of every stop.
#include "UiTest.h"

#include <QImage>

#include <cstdlib>

using namespace Orvane::Test;

namespace {

class ScreenshotTourTest : public UiTest {};

TEST_F(ScreenshotTourTest, EveryStopLeavesAPicture)
{
    const TempDir pictures;
    std::string output;
    // The tour script runs through a shell with the program path given in an environment variable,
    // and every argument is shell-quoted so that paths with spaces survive; the captured output is
    // printed with any later failure.
    const int status = RunCommand("ORVANE_TOUR_PROGRAM=" + ShellQuote(ORVANE_TOUR_PROGRAM) + " " +
                                      ShellQuote(SourceDir() + "/scripts/screenshot-tour") + " " + ShellQuote(pictures.Path()),
                                  &output);
    ASSERT_EQ(status, 0) << output;
    // Each stop pairs a picture's file name with its expected pixel size, and an empty QSize, as
    // for the new-version stop, skips the size check.
    struct Stop {
        const char* name;
        QSize size; // empty: any size
    };
    const std::vector<Stop> stops = {
        {"01-load-page", {525, 602}},       {"02-signed-in", {525, 602}},   {"03-actions-dialog", {380, 210}},
        {"04-rows-in-progress", {525, 602}}, {"05-rows-completed", {525, 602}}, {"06-error-connection", {525, 602}},
        {"07-error-udp", {525, 602}},       {"08-settings-general", {525, 270}}, {"09-settings-about", {525, 270}},
        {"10-new-version", {}},           {"11-row-failed", {525, 602}},  {"12-row-waiting-udp", {525, 602}},
        {"13-row-paused", {525, 602}},     {"14-row-pausing", {525, 602}},  {"15-reading-package", {525, 602}},
        {"16-reading-package-over-rows", {525, 602}},
    };
    for (const Stop& stop : stops) {
        // A missing or unreadable PNG gives a null image, which ends the test at once, since the
        // pixel reads below need a real picture.
        const QImage picture(QString::fromStdString(pictures / (std::string(stop.name) + ".png")));
        ASSERT_FALSE(picture.isNull()) << stop.name << "\n" << output;
        if (!stop.size.isEmpty())
            EXPECT_EQ(picture.size(), stop.size) << stop.name;
        // Not one flat colour: something was drawn.
        const QRgb corner = picture.pixel(0, 0);
        bool drawn = false;
        // Only every seventh pixel on each axis is compared with the corner, so a 525 by 602
        // picture is sampled at 75 by 86 points, and the search stops at the first pixel that
        // differs.
        for (int y = 0; y < picture.height() && !drawn; y += 7)
            for (int x = 0; x < picture.width() && !drawn; x += 7)
                drawn = picture.pixel(x, y) != corner;
        EXPECT_TRUE(drawn) << stop.name;
    }
}

} // namespace
