#pragma once
// Plays the file of the settings through the player component and prints its
// events; the exit status of the tool.

#include "PlaySettings.h"

namespace rvn::play {

int RunPlayer(const TPlaySettings& settings, int argc, char** argv);

} // namespace rvn::play
