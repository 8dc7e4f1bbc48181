#include "SplashWidget.h"

#include "AppConfiguration.h"
#include "Image.h"
#include "Screen.h"
#include "SplashPictures.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {
// The one splash, guarded by the widget mutex.
std::shared_ptr<SplashWidget>& currentSplash() {
    static auto* const splash = new std::shared_ptr<SplashWidget>;
    return *splash;
}

std::shared_ptr<Widget> part(const char* name, const Rect& rect) {
    std::shared_ptr<Widget> widget = Widget::create();
    widget->setName(name);
    widget->setRect(rect.x, rect.y, rect.width, rect.height);
    widget->setCacheMode(Widget::CacheOff);
    return widget;
}

// Loads one of the built-in pictures from the local-control host into the
// widget's foreground image; centred unless it fills the widget.
void showPicture(const std::shared_ptr<Widget>& widget, const char* picture, bool centred) {
    const std::shared_ptr<Image> image = widget->image(Image::Foreground);
    if (centred) {
        image->setHorizontalAlignment(Image::Center);
        image->setVerticalAlignment(Image::Center);
    }
    image->load("http://" + AppConfiguration::localControlHost + "/" + picture, net::HttpHeaderMap(),
                Image::Sync, false);
}
}  // namespace

SplashWidget::SplashWidget() : Widget(-1) {}

SplashWidget::~SplashWidget() {
    m_shadow.reset();
    m_logo.reset();
    m_backgroundImage.reset();
    m_background.reset();
}

std::shared_ptr<SplashWidget> SplashWidget::current() {
    base::ScopedMutex lock(mutex());
    return currentSplash();
}

void SplashWidget::show(Screen* screen, bool on) {
    base::ScopedMutex lock(mutex());
    std::shared_ptr<SplashWidget>& splash = currentSplash();
    if (!screen) {
        splash.reset();
        return;
    }
    if (!on) {
        if (splash) splash->hide();
        splash.reset();
        return;
    }
    if (!VelmarConfiguration::values.splashScreen) return;
    if (splash) splash->hide();
    splash = std::make_shared<SplashWidget>();
    splash->initOn(screen);
}

void SplashWidget::init() {
    initOn(m_screen);
}

void SplashWidget::initOn(Screen* screen) {
    m_screen = screen;
    const Rect rect = screen ? screen->getRect() : Rect{0, 0, 1280, 720};
    Widget::init();
    setName("SplashWidget");
    setCacheMode(CacheOff);
    setOpaque(true);
    setRect(rect.x, rect.y, rect.width, rect.height);

    // A picture that fails to load leaves its widget empty: the dark
    // background still shows.
    m_background = part("SplashWidget::Background", Rect{0, 0, 1280, 720});
    m_background->setBackgroundColor(Color{5, 5, 5, 255});
    m_backgroundImage = part("SplashWidget::Background::Image", Rect{0, 320, 1280, 353});
    showPicture(m_backgroundImage, kSplashBackgroundPicture, false);
    m_background->addChild(m_backgroundImage);
    addChild(m_background);
    m_logo = part("SplashWidget::Logo", Rect{440, 306, 400, 108});
    m_logo->setTransformOrigin(200, 54);
    m_logo->setSmoothScale(true);
    showPicture(m_logo, kSplashLogoPicture, true);
    m_background->addChild(m_logo);
    m_shadow = part("SplashWidget::Shadow", Rect{380, 489, 521, 37});
    m_shadow->setTransformOrigin(260, 18);
    m_shadow->setSmoothScale(true);
    showPicture(m_shadow, kSplashShadowPicture, true);
    m_background->addChild(m_shadow);
    if (screen) screen->setOverlay(std::static_pointer_cast<Widget>(shared_from_this()));
}

void SplashWidget::hide() {
    base::ScopedMutex lock(mutex());
    // An animated background picture stops with the splash.
    if (m_backgroundImage)
        if (const std::shared_ptr<Surface> surface = m_backgroundImage->image(Image::Foreground)->surface())
            if (const std::shared_ptr<Surface::Controller> controller = surface->controller())
                controller->stop();
    if (m_screen && m_screen->overlay() == shared_from_this()) m_screen->setOverlay(nullptr);
}

void SplashWidget::close() {
    base::ScopedMutex lock(mutex());
    hide();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
