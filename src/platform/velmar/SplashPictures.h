#ifndef QUORVEX_VELMAR_SPLASHPICTURES_H
#define QUORVEX_VELMAR_SPLASHPICTURES_H

namespace quorvex {
namespace application {
namespace velmar {

// The splash's pictures, drawn by tools/make_splash_pictures.py when the
// engine is built and compiled in: each is a built-in resource under the
// resources folder, registered before main runs, so that the local-control
// host serves it like the engine's other built-in files. Their paths on
// that host:
extern const char* const kSplashBackgroundPicture;
extern const char* const kSplashLogoPicture;
extern const char* const kSplashShadowPicture;

// True once the pictures are in the resource table.
bool splashPicturesBuiltIn();

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
