/*
 * Starts the process by handing the offline application class to JUCE's entry-point macro.
 */
#include "OfflineApplication.h"

START_JUCE_APPLICATION (qarn::offline::OfflineApplication)
