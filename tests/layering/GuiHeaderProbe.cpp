// Compiled only by the layering tests, against a library that must stay free of windows: the
// first include must be found, the second must not.
#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>
