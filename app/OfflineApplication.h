#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qarn::offline
{

/** The process's entry into JUCE: shows the one main window on start-up and
    destroys it on shut-down. Everything else belongs to the main screen.
    Every call arrives on the message thread. */
class OfflineApplication : public juce::JUCEApplication
{
public:
    /** The top-level window; its content is the main screen. Closing it quits. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    OfflineApplication() = default;
    ~OfflineApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;
    void unhandledException (const std::exception* exception, const juce::String& sourceFilename,
                             int lineNumber) override;
    void memoryWarningReceived() override;

private:
    std::unique_ptr<MainWindow> mainWindow;
};

} // namespace qarn::offline
