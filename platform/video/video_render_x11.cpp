/*
 * Draws pictures into an X11 window over a display connection of its own. Init opens the
 * connection, checks the window and makes a graphics context; Draw then keeps an XImage of the
 * target rectangle's size, stretches the picture into it and sends it to the server, through
 * shared memory where that works and over the connection otherwise. X errors arrive
 * asynchronously, so XSync is paired with the error trap's count to learn whether a request
 * failed. Release undoes it all and also cleans up after a failed Init.
 */
#include "platform/video/video_render_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/video/rgb24_stretch.h"
#include "platform/video/x11_error_trap.h"

namespace {

void InitXlibThreadsOnce() {
  // XInitThreads has to come before the other Xlib calls to protect them, and renderers on
  // different threads may get here together, hence once per process.
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

int MaskShift(unsigned long mask) {
  // Counts the zero bits below the mask: 0xff00 gives 8. A zero mask gives 0 instead of looping
  // forever.
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int MaskBits(unsigned long mask) {
  int bits = 0;
  for (; mask != 0; mask >>= 1) bits += static_cast<int>(mask & 1);
  return bits;
}

// One 8-bit channel placed into the visual's mask.
unsigned long Channel(uint32_t value8, unsigned long mask) {
  const int bits = MaskBits(mask);
  // Wider masks shift the value up, narrower ones drop its low bits. For mask 0xf800, 5 bits at
  // shift 11, 255 becomes 31 and then 0xf800.
  const uint32_t scaled = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (static_cast<unsigned long>(scaled) << MaskShift(mask)) & mask;
}

}  // namespace

CVideoRenderX11::CVideoRenderX11(Transfer transfer, const char* displayName) : transfer_(transfer) {
  if (displayName != nullptr) {
    std::strncpy(displayName_, displayName, sizeof(displayName_) - 1);
    displayNameGiven_ = true;
  }
}

CVideoRenderX11::~CVideoRenderX11() { Release(); }

int CVideoRenderX11::Init(NativeWindow window, const BitmapInfoHeader* format) {
  if (format == nullptr) return 0;
  // A second Init starts over, dropping the old connection even when the new window is then
  // refused.
  Release();
  if (window == 0 || format->bitCount != 24 || format->width <= 0 || format->height == 0) return 0;
  InitXlibThreadsOnce();
  display_ = XOpenDisplay(displayNameGiven_ ? displayName_ : nullptr);
  if (display_ == nullptr) return 0;
  CX11ErrorTrap::Register(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, static_cast<Window>(window), &attributes) == 0 ||
      attributes.visual == nullptr || attributes.depth < 15) {
    Release();
    return 0;
  }
  window_ = window;
  visual_ = attributes.visual;
  depth_ = attributes.depth;
  gc_ = XCreateGC(display_, static_cast<Window>(window), 0, nullptr);
  XSync(display_, False);
  if (gc_ == nullptr || CX11ErrorTrap::ErrorCount(display_) != 0) {
    Release();
    return 0;
  }
  format_ = *format;
  format_.compression = kBitmapCompressionNone;
  format_.sizeImage = static_cast<uint32_t>(
      int64_t{format_.bitCount} * format_.width * (format_.height < 0 ? -format_.height : format_.height) / 8);
  return 1;
}

bool CVideoRenderX11::CreateSharedImage(int widthPixels, int heightPixels) {
  auto* info = new XShmSegmentInfo{};
  info->shmid = -1;
  XImage* image = XShmCreateImage(display_, static_cast<Visual*>(visual_), depth_, ZPixmap, nullptr,
                                  info, widthPixels, heightPixels);
  if (image == nullptr) {
    delete info;
    return false;
  }
  // Sized by the image's own stride, which may be longer than the visible pixels.
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * heightPixels;
  info->shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info->shmid < 0) {
    XDestroyImage(image);
    delete info;
    return false;
  }
  info->shmaddr = static_cast<char*>(shmat(info->shmid, nullptr, 0));
  if (info->shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(info->shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    delete info;
    return false;
  }
  image->data = info->shmaddr;
  info->readOnly = False;
  const uint64_t errorsBefore = CX11ErrorTrap::ErrorCount(display_);
  const Status attached = XShmAttach(display_, info);
  // The attach is merely queued until this round trip. Afterwards the server has tried it, so the
  // segment can be marked for removal and a refusal shows in the count.
  XSync(display_, False);
  // Marked for removal now: the segment goes once both sides have detached, even when
  // this process ends without Release.
  shmctl(info->shmid, IPC_RMID, nullptr);
  if (attached == 0 || CX11ErrorTrap::ErrorCount(display_) != errorsBefore) {
    // A server on another machine or in another IPC namespace cannot see the segment.
    shmdt(info->shmaddr);
    // The mapping went with shmdt, so the image must not point at it when it is destroyed.
    image->data = nullptr;
    XDestroyImage(image);
    delete info;
    return false;
  }
  image_ = image;
  shmInfo_ = info;
  imageShared_ = true;
  return true;
}

bool CVideoRenderX11::CreatePlainImage(int widthPixels, int heightPixels) {
  XImage* image = XCreateImage(display_, static_cast<Visual*>(visual_), depth_, ZPixmap, 0, nullptr,
                               widthPixels, heightPixels, 32, 0);
  if (image == nullptr) return false;
  // Taken from the C heap because XDestroyImage frees it later; the zero stride passed above lets
  // Xlib work out bytes_per_line.
  image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), heightPixels));
  if (image->data == nullptr) {
    XDestroyImage(image);
    return false;
  }
  image_ = image;
  imageShared_ = false;
  return true;
}

bool CVideoRenderX11::EnsureImage(int widthPixels, int heightPixels) {
  if (image_ != nullptr && image_->width == widthPixels && image_->height == heightPixels) return true;
  DestroyImage();
  const bool wantShared = transfer_ == Transfer::sharedMemoryWhenOffered && !sharedMemoryFailed_ &&
                          XShmQueryExtension(display_);
  // One failure settles it until Release, so a remote display is not tried again at each resize;
  // the plain image takes over in the same call.
  if (wantShared && !CreateSharedImage(widthPixels, heightPixels)) sharedMemoryFailed_ = true;
  if (image_ == nullptr && !CreatePlainImage(widthPixels, heightPixels)) return false;
  const auto* visual = static_cast<Visual*>(visual_);
  // True when the image's 32-bit pixels are host-order 0x00RRGGBB, so the stretch can write
  // straight into them. On a big-endian host with an MSBFirst image both sides of the last test
  // are false and compare equal.
  fastLayout_ = image_->bits_per_pixel == 32 && visual->red_mask == 0xff0000 &&
                visual->green_mask == 0xff00 && visual->blue_mask == 0xff &&
                (image_->byte_order == LSBFirst) == HostIsLittleEndian();
  return true;
}

void CVideoRenderX11::DestroyImage() {
  if (image_ == nullptr) return;
  if (imageShared_) {
    auto* info = static_cast<XShmSegmentInfo*>(shmInfo_);
    // The server detaches first, and the sync waits for that before this process lets go of the
    // memory.
    XShmDetach(display_, info);
    XSync(display_, False);
    shmdt(info->shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    delete info;
    shmInfo_ = nullptr;
  } else {
    XDestroyImage(image_);  // frees the pixels too
  }
  image_ = nullptr;
  imageShared_ = false;
}

void CVideoRenderX11::FillImage(const uint8_t* picture) {
  const int pictureHeight = format_.height < 0 ? -format_.height : format_.height;
  if (fastLayout_) {
    StretchRgb24ToXrgb32(picture, format_.width, pictureHeight, reinterpret_cast<uint8_t*>(image_->data),
                         image_->width, image_->height, image_->bytes_per_line);
    return;
  }
  // Any other true-colour layout: stretch once into 0x00RRGGBB, then place each pixel.
  std::vector<uint32_t> surface(static_cast<size_t>(image_->width) * image_->height);
  StretchRgb24ToXrgb32(picture, format_.width, pictureHeight, reinterpret_cast<uint8_t*>(surface.data()),
                       image_->width, image_->height, image_->width * 4);
  const auto* visual = static_cast<Visual*>(visual_);
  for (int y = 0; y < image_->height; ++y) {
    for (int x = 0; x < image_->width; ++x) {
      const uint32_t rgb = surface[static_cast<size_t>(y) * image_->width + x];
      // XPutPixel handles the image's own pixel size and byte order, at the price of a call per
      // pixel.
      XPutPixel(image_, x, y,
                Channel(rgb >> 16 & 0xff, visual->red_mask) | Channel(rgb >> 8 & 0xff, visual->green_mask) |
                    Channel(rgb & 0xff, visual->blue_mask));
    }
  }
}

int CVideoRenderX11::Draw(const uint8_t* picture, int left, int top, int right, int bottom) {
  if (picture == nullptr || display_ == nullptr) return 0;
  const int width = right - left;
  const int height = bottom - top;
  if (width <= 0 || height <= 0) return 0;
  if (!EnsureImage(width, height)) return 0;
  FillImage(picture);
  // Read beforehand, so earlier errors do not count against this picture. A window destroyed
  // meanwhile raises the count and Draw answers 0.
  const uint64_t errorsBefore = CX11ErrorTrap::ErrorCount(display_);
  if (imageShared_) {
    XShmPutImage(display_, static_cast<Window>(window_), gc_, image_, 0, 0, left, top,
                 static_cast<unsigned>(width), static_cast<unsigned>(height), False);
  } else {
    XPutImage(display_, static_cast<Window>(window_), gc_, image_, 0, 0, left, top,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
  // Waiting for the server keeps the shared image from being rewritten while the
  // server still reads it, and tells us whether the window still exists.
  XSync(display_, False);
  return CX11ErrorTrap::ErrorCount(display_) == errorsBefore ? 1 : 0;
}

void CVideoRenderX11::Invalidate(int left, int top, int right, int bottom) {
  // Empty rectangles must stop here: XClearArea reads a zero width or height as reaching to the
  // window's edge. Its last argument, True, asks for Expose events, which prompt the repaint.
  if (display_ == nullptr || window_ == 0 || right <= left || bottom <= top) return;
  XClearArea(display_, static_cast<Window>(window_), left, top, static_cast<unsigned>(right - left),
             static_cast<unsigned>(bottom - top), True);
  XSync(display_, False);
}

void CVideoRenderX11::Release() {
  if (display_ == nullptr) return;
  // The image and context go while their connection is still open, and the sync collects late
  // errors while the trap still knows the display.
  DestroyImage();
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  gc_ = nullptr;
  XSync(display_, False);
  CX11ErrorTrap::Unregister(display_);
  XCloseDisplay(display_);
  display_ = nullptr;
  window_ = 0;
  visual_ = nullptr;
  sharedMemoryFailed_ = false;
}
