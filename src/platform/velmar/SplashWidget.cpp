#include "SplashWidget.h"

#include "Screen.h"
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

    // The pictures (background band, logo, shadow) come with the image
    // loader; their widgets hold the places.
    m_background = part("SplashWidget::Background", Rect{0, 0, 1280, 720});
    m_background->setBackgroundColor(Color{5, 5, 5, 255});
    m_backgroundImage = part("SplashWidget::Background::Image", Rect{0, 320, 1280, 353});
    m_background->addChild(m_backgroundImage);
    addChild(m_background);
    m_logo = part("SplashWidget::Logo", Rect{440, 306, 400, 108});
    m_logo->setTransformOrigin(200, 54);
    m_logo->setSmoothScale(true);
    m_background->addChild(m_logo);
    m_shadow = part("SplashWidget::Shadow", Rect{380, 489, 521, 37});
    m_shadow->setTransformOrigin(260, 18);
    m_shadow->setSmoothScale(true);
    m_background->addChild(m_shadow);
    if (screen) screen->setOverlay(std::static_pointer_cast<Widget>(shared_from_this()));
}

void SplashWidget::hide() {
    base::ScopedMutex lock(mutex());
    if (m_screen && m_screen->overlay() == shared_from_this()) m_screen->setOverlay(nullptr);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
