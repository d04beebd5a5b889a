#include "OfflineApplication.h"

#include "engine/FilePaths.h"
#include "ui/OfflineMainComponent.h"
#include "ui/Palette.h"

namespace qarn::offline
{

OfflineApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, palette::window, juce::DocumentWindow::allButtons, true)
{
}

void OfflineApplication::MainWindow::closeButtonPressed()
{
    // Closing the window and a quit request from the system end the program the
    // same way.
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

OfflineApplication::~OfflineApplication() = default;

const juce::String OfflineApplication::getApplicationName() { return "ORVALIN"; }

const juce::String OfflineApplication::getApplicationVersion() { return "2.0.0"; }

bool OfflineApplication::moreThanOneInstanceAllowed() { return true; }

void OfflineApplication::initialise (const juce::String&)
{
    auto window = std::make_unique<MainWindow> (getApplicationName());
    auto* screen = new OfflineMainComponent();
    window->setUsingNativeTitleBar (true);
    window->setContentOwned (screen, true);
    window->setResizable (true, true);
    window->setResizeLimits (1000, 680, 2200, 1400);
    window->centreWithSize (window->getWidth(), window->getHeight());
    window->setVisible (true);
    mainWindow = std::move (window);

    // A file given on the command line (as a file manager's "open with" gives
    // it) opens as if dropped, once the window is up. Relative paths are taken
    // from the folder the program was started in, as a shell user expects.
    const auto arguments = getCommandLineParameterArray();
    if (! arguments.isEmpty() && arguments[0].isNotEmpty())
        screen->loadFile (fileWithin (juce::File::getCurrentWorkingDirectory(), arguments[0]));
}

void OfflineApplication::shutdown() { mainWindow = nullptr; }

void OfflineApplication::anotherInstanceStarted (const juce::String&) {}

void OfflineApplication::systemRequestedQuit() { quit(); }

void OfflineApplication::suspended() {}

void OfflineApplication::resumed() {}

void OfflineApplication::unhandledException (const std::exception*, const juce::String&, int) {}

void OfflineApplication::memoryWarningReceived() {}

} // namespace qarn::offline
