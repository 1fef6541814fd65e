#pragma once
// The old name of the interface font's header; new code includes UiFont.h.
#include "controls/UiFont.h"
