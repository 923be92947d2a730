/*
 * Starts the program by handing OrvDFUUpdaterApplication to the framework's entry-point macro.
 */
#include "app/OrvDFUUpdaterApplication.h"

START_JUCE_APPLICATION (OrvDFUUpdaterApplication)
