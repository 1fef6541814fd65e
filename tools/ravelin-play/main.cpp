// ravelin-play: a developer tool that plays a file through the player
// component, headless or into a window, and prints one line per event.

#include <iostream>
#include <string>
#include <vector>

#include "PlayRun.h"
#include "PlaySettings.h"

int main(int argc, char** argv) {
    std::string error;
    const std::optional<rvn::play::TPlaySettings> settings =
        rvn::play::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!settings) {
        std::cerr << "ravelin-play: " << error << "\n"
                  << "Try 'ravelin-play --help' for the options.\n";
        return 2;
    }
    if (settings->Help) {
        std::cout << rvn::play::HelpText();
        return 0;
    }
    return rvn::play::RunPlayer(*settings, argc, argv);
}
