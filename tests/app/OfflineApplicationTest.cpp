/*
 * Drives the application object through its life: constructing it opens no window, initialise
 * shows one document window holding the main screen, the window's size limits clamp resizes, and
 * shutdown or destruction removes the window. The close button turns into systemRequestedQuit
 * rather than closing the window directly. Each test stores the application in the fixture's app
 * member, so TearDown can shut it down and destroy it even when an assertion ends the test early.
 * onlyWindow demands exactly one top-level window, so a window left behind by an earlier test
 * makes the assertions fail instead of testing the wrong window.
 */
#include "app/OfflineApplication.h"
#include "tests/ui/GuiTestSupport.h"
#include "ui/OfflineMainComponent.h"
#include "ui/Palette.h"

#include <memory>

using namespace qarn::offline;
using namespace qarn::offline::test;

namespace
{
// Returns null when there are no top-level windows, when there are several, or when the single one
// is not a DocumentWindow.
juce::DocumentWindow* onlyWindow()
{
    if (juce::TopLevelWindow::getNumTopLevelWindows() != 1)
        return nullptr;
    return dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (0));
}

// Records quit requests instead of stopping the message loop, so that what the
// window's close button does can be observed.
class QuitRecordingApplication : public OfflineApplication
{
public:
    // The base class is not called, so the message loop keeps running and the test can go on after
    // the press.
    void systemRequestedQuit() override { ++quitRequests; }
    int quitRequests = 0;
};

class OfflineApplicationTest : public GuiTest
{
protected:
    // Shutdown runs before the object is destroyed, as it would in the real application. The
    // message pump afterwards handles whatever the teardown posted, so that work does not leak
    // into the next test.
    void TearDown() override
    {
        if (app != nullptr)
            app->shutdown();
        app = nullptr;
        pumpMessagesFor (20);
    }

    std::unique_ptr<OfflineApplication> app;
};
} // namespace

TEST_F (OfflineApplicationTest, NameVersionAndInstances)
{
    app = std::make_unique<OfflineApplication>();
    EXPECT_EQ (app->getApplicationName(), "ORVALIN");
    EXPECT_EQ (app->getApplicationVersion(), "2.0.0");
    EXPECT_TRUE (app->moreThanOneInstanceAllowed());
    // Construction alone must create no window; initialise is what creates it.
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0) << "no window before initialise";
}

TEST_F (OfflineApplicationTest, InitialiseShowsTheMainScreenCentredAt1100By780)
{
    app = std::make_unique<OfflineApplication>();
    app->initialise ({});
    auto* window = onlyWindow();
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (window->getName(), "ORVALIN");
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isResizable());
    EXPECT_EQ (window->getBackgroundColour(), palette::window);
    EXPECT_EQ (window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton,
               juce::ComponentPeer::windowHasCloseButton);

    auto* content = dynamic_cast<OfflineMainComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 1100);
    EXPECT_EQ (content->getHeight(), 780);

    // The centres may differ by up to two pixels, which leaves room for rounding when centring an
    // odd-sized area.
    const auto screenCentre = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getCentre();
    const auto windowCentre = window->getScreenBounds().getCentre();
    EXPECT_LE (std::abs (windowCentre.x - screenCentre.x), 2) << window->getScreenBounds().toString();
    EXPECT_LE (std::abs (windowCentre.y - screenCentre.y), 2) << window->getScreenBounds().toString();
}

TEST_F (OfflineApplicationTest, WindowSizeStaysWithinItsLimits)
{
    app = std::make_unique<OfflineApplication>();
    app->initialise ({});
    auto* window = onlyWindow();
    ASSERT_NE (window, nullptr);

    auto* limits = window->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 1000);
    EXPECT_EQ (limits->getMinimumHeight(), 680);
    EXPECT_EQ (limits->getMaximumWidth(), 2200);
    EXPECT_EQ (limits->getMaximumHeight(), 1400);

    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };
    // The three cases cover a size below the minimum (500 x 300 becomes 1000 x 680), one above the
    // maximum (3000 x 2000 becomes 2200 x 1400), and one inside the limits (1234 x 900 stays as
    // asked).
    const Case cases[] = { { 500, 300, 1000, 680 }, { 3000, 2000, 2200, 1400 }, { 1234, 900, 1234, 900 } };
    for (const auto& c : cases)
    {
        window->setBoundsConstrained ({ 0, 0, c.width, c.height });
        EXPECT_EQ (window->getWidth(), c.expectedWidth) << "asked for " << c.width << " x " << c.height;
        EXPECT_EQ (window->getHeight(), c.expectedHeight) << "asked for " << c.width << " x " << c.height;
        auto* content = window->getContentComponent();
        ASSERT_NE (content, nullptr);
        // After each resize the content must follow the window exactly, not keep its start size.
        EXPECT_EQ (content->getBounds(), window->getLocalBounds()) << "the main screen fills the window";
    }
}

TEST_F (OfflineApplicationTest, CommandLineIsIgnored)
{
    app = std::make_unique<OfflineApplication>();
    // The argument string holds a path with a space and a flag; the window must still open at its
    // default content size.
    app->initialise ("/tmp/some recording.wav --flag");
    auto* window = onlyWindow();
    ASSERT_NE (window, nullptr);
    auto* content = window->getContentComponent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 1100);
    EXPECT_EQ (content->getHeight(), 780);
}

TEST_F (OfflineApplicationTest, ShutdownDestroysTheWindow)
{
    app = std::make_unique<OfflineApplication>();
    app->initialise ({});
    ASSERT_NE (onlyWindow(), nullptr);
    app->shutdown();
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    // A second shutdown must find nothing to release and must not fail.
    app->shutdown(); // a second call finds nothing to release
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F (OfflineApplicationTest, DestroyingTheApplicationReleasesAnOpenWindow)
{
    app = std::make_unique<OfflineApplication>();
    app->initialise ({});
    ASSERT_NE (onlyWindow(), nullptr);
    // Dropping the application without calling shutdown must still release its window.
    app = nullptr;
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F (OfflineApplicationTest, CloseButtonAsksToQuitLikeTheSystemDoes)
{
    auto recording = std::make_unique<QuitRecordingApplication>();
    auto* recorder = recording.get();
    app = std::move (recording);
    app->initialise ({});
    auto* window = onlyWindow();
    ASSERT_NE (window, nullptr);

    // The press must ask to quit exactly once and leave the window open; the window is released
    // only by shutdown.
    window->closeButtonPressed();
    EXPECT_EQ (recorder->quitRequests, 1);
    EXPECT_NE (onlyWindow(), nullptr) << "the window goes in shutdown, not before";
}

TEST_F (OfflineApplicationTest, SystemQuitRequestStopsTheMessageLoop)
{
    app = std::make_unique<OfflineApplication>();
    app->initialise ({});
    // This precondition shows that the stop message comes from the call below and not from earlier
    // code.
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    app->systemRequestedQuit();
    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}
