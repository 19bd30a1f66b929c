// libmlttessivane.so: the effect as MLT's own filter service "tessivane", for Kdenlive, Shotcut
// and melt. Its rectangle is one animated rectangle property ("rect"), as the editors' own
// transforms keep theirs, so that they draw it on their monitors; its angle is an animated
// number of degrees, positive clockwise as the editors turn. Every frame is rendered by the
// plug-in's own DoEffect (TurnFrame.h) with the values the properties have at that frame.
//
// Frames asked for in MLT's 8-bit YUV are converted to RGBA and back here (YuvFrame.h); MLT's
// own conversion cost four times the drawing. Other frames are asked for in RGBA, which the
// renderer takes as it is. Frames may be asked for on several threads at once (real_time below
// -1): they are converted at once, but one filter renders one frame at a time, under the
// service's lock, as DoEffect already spreads each frame over every core; four frames drawn at
// once on four cores ran about a tenth slower. Each frame has its own configuration.
#include <dlfcn.h>
#include <framework/mlt.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "PropertyTable.h"
#include "TurnFrame.h"
#include "YuvFrame.h"
#include "core/DataHandling.h"
#include "core/prefsloader.h"

namespace {

using tessivane::mlt::FrameSettings;

// The base configuration: the built-in defaults, or with "saved" set the user's saved
// configuration, read as the plug-in reads it (never written) once per process: the
// resource files are process-wide.
pluginDataRec baseConfiguration(bool saved) {
  static std::mutex mutex;
  static std::optional<pluginDataRec> read;
  std::lock_guard lock(mutex);
  pluginDataRec config{};
  if (!saved) {
    ResetConfig(&config, true);
    return config;
  }
  if (!read) {
    ResetConfig(&config, true);
    ReadConfig(&config);
    read = config;
  }
  return *read;
}

// The settings of one frame. Properties that are not set keep the service's defaults (a
// rectangle in the middle of the frame, no turn, nothing filled), or with "saved" set the
// saved configuration's values.
FrameSettings settingsAt(mlt_filter filter, mlt_frame frame, const pluginDataRec* saved, int width,
                         int height) {
  mlt_properties p = MLT_FILTER_PROPERTIES(filter);
  const mlt_position position = mlt_filter_get_position(filter, frame);
  const mlt_position length = mlt_filter_get_length2(filter, frame);
  FrameSettings s;
  if (saved) {
    s.x = saved->startRel.left;
    s.y = saved->startRel.top;
    s.width = saved->startRel.right - saved->startRel.left;
    s.height = saved->startRel.bottom - saved->startRel.top;
    // The saved angles count counter-clockwise.
    s.startDegrees = -double(saved->sliders[0]);
    s.endDegrees = -double(saved->sliders[1]);
    s.fill = {std::uint8_t(saved->colors[0].red >> 8), std::uint8_t(saved->colors[0].green >> 8),
              std::uint8_t(saved->colors[0].blue >> 8)};
    s.outside = saved->outside;
    s.confine = saved->clipActive;
  }
  // Each property that is set, as its row says.
  for (const tessivane::mlt::Property& prop : tessivane::mlt::kProperties) {
    const char* text = mlt_properties_get(p, prop.identifier);
    if (!text) continue;
    if (&prop == &tessivane::mlt::kRect) {
      mlt_rect r = mlt_properties_anim_get_rect(p, prop.identifier, position, length);
      // With a percent sign the values are fractions of the frame, else pixels of the
      // profile; either way they are taken as fractions of the frame, whatever size MLT asks
      // it in.
      if (!std::strchr(text, '%')) {
        mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
        const double w = profile && profile->width > 0 ? profile->width : width;
        const double h = profile && profile->height > 0 ? profile->height : height;
        r.x /= w, r.w /= w, r.y /= h, r.h /= h;
      }
      s.x = r.x, s.y = r.y, s.width = r.w, s.height = r.h;
    } else if (prop.number) {
      s.*prop.number = prop.animated
                           ? mlt_properties_anim_get_double(p, prop.identifier, position, length)
                           : mlt_properties_get_double(p, prop.identifier);
    } else if (prop.flag) {
      s.*prop.flag = mlt_properties_get_int(p, prop.identifier) != 0;
    } else if (prop.colour) {
      const mlt_color c = mlt_properties_get_color(p, prop.identifier);
      s.*prop.colour = {c.r, c.g, c.b};
    }
  }
  // The start and end angles move over the span, or over the filter's length without one.
  if (!(s.span > 0.0)) s.span = length;
  s.position = position;
  return s;
}

// Says once per filter that a frame could not be rendered and went through unchanged.
void warnUnrendered(mlt_filter filter, int width, int height) {
  mlt_properties p = MLT_FILTER_PROPERTIES(filter);
  if (mlt_properties_get_int(p, "_warned")) return;
  mlt_log_error(MLT_FILTER_SERVICE(filter),
                "cannot render a %d x %d frame (too large, or not enough memory); passed "
                "through unchanged\n",
                width, height);
  mlt_properties_set_int(p, "_warned", 1);
}

// The frame's YUV picture as the service converts it itself, or nothing where MLT's own
// conversion has to serve: an alpha mask, full range, a matrix other than BT.601 and BT.709,
// or a size the conversion does not take.
std::optional<tessivane::mlt::YuvImage> ownYuv(mlt_filter filter, mlt_frame frame,
                                               mlt_image_format format, uint8_t* image, int width,
                                               int height) {
  using tessivane::host::YuvMatrix;
  using tessivane::mlt::YuvLayout;
  const YuvLayout layout =
      format == mlt_image_yuv420p ? YuvLayout::Planar420 : YuvLayout::Packed422;
  mlt_properties fp = MLT_FRAME_PROPERTIES(frame);
  if (!tessivane::mlt::convertsYuv(layout, width, height) || mlt_frame_get_alpha(frame) ||
      mlt_properties_get_int(fp, "full_range"))
    return std::nullopt;
  int colorspace = mlt_properties_get_int(fp, "colorspace");
  if (colorspace <= 0) {
    mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
    colorspace = profile ? profile->colorspace : 601;
  }
  if (colorspace != 601 && colorspace != 709) return std::nullopt;
  return tessivane::mlt::laidOut(layout, width, height,
                                 colorspace == 709 ? YuvMatrix::Bt709 : YuvMatrix::Bt601, image);
}

// Frames asked for in MLT's 8-bit YUV are taken in it and converted here, on the thread that
// asks, outside the service's lock; anything else is asked for in RGBA, which the renderer
// takes as it is. Frames the settings leave alone go on as they came.
int getImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
             int) {
  auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
  const bool yuvAsked = *format == mlt_image_yuv422 || *format == mlt_image_yuv420p;
  if (!yuvAsked) *format = mlt_image_rgba;
  const mlt_image_format asked = *format;
  // The input is only read: the picture is drawn into a new image.
  int error = mlt_frame_get_image(frame, image, format, width, height, 0);
  if (error || *format != asked || !*image) return error;

  mlt_service_lock(MLT_FILTER_SERVICE(filter));
  mlt_properties p = MLT_FILTER_PROPERTIES(filter);
  const bool useSaved = mlt_properties_get_int(p, tessivane::mlt::kSaved.identifier) != 0;
  const pluginDataRec base = baseConfiguration(useSaved);
  const FrameSettings settings =
      settingsAt(filter, frame, useSaved ? &base : nullptr, *width, *height);
  mlt_service_unlock(MLT_FILTER_SERVICE(filter));
  if (tessivane::mlt::leavesFrameAlone(settings)) return 0;

  if (yuvAsked) {
    const std::optional<tessivane::mlt::YuvImage> in =
        ownYuv(filter, frame, *format, *image, *width, *height);
    if (in) {
      thread_local tessivane::mlt::YuvFrames frames;
      bool rendered = frames.toRgba(*in);
      if (rendered) {
        mlt_service_lock(MLT_FILTER_SERVICE(filter));
        rendered = tessivane::mlt::renderFrame(settings, base, frames.source(), frames.target(),
                                               *width, *height, frames.rowBytes());
        mlt_service_unlock(MLT_FILTER_SERVICE(filter));
      }
      const int size = mlt_image_format_size(*format, *width, *height, nullptr);
      auto* out = rendered ? static_cast<uint8_t*>(mlt_pool_alloc(size)) : nullptr;
      if (!out) {
        warnUnrendered(filter, *width, *height);
        return 0;
      }
      frames.fromRgba(tessivane::mlt::laidOut(in->layout, in->width, in->height, in->matrix, out));
      mlt_frame_set_image(frame, out, size, mlt_pool_release);
      *image = out;
      return 0;
    }
    // MLT's own conversion, which also takes an alpha mask into the RGBA.
    if (!frame->convert_image || frame->convert_image(frame, image, format, mlt_image_rgba) != 0 ||
        *format != mlt_image_rgba || !*image) {
      warnUnrendered(filter, *width, *height);
      return 0;
    }
  }

  const int size = mlt_image_format_size(mlt_image_rgba, *width, *height, nullptr);
  auto* out = static_cast<uint8_t*>(mlt_pool_alloc(size));
  mlt_service_lock(MLT_FILTER_SERVICE(filter));
  const bool rendered =
      out && tessivane::mlt::renderFrame(settings, base, *image, out, *width, *height);
  mlt_service_unlock(MLT_FILTER_SERVICE(filter));
  if (rendered) {
    mlt_frame_set_image(frame, out, size, mlt_pool_release);
    *image = out;
    return 0;
  }
  if (out) mlt_pool_release(out);
  warnUnrendered(filter, *width, *height);
  return 0;
}

mlt_frame process(mlt_filter filter, mlt_frame frame) {
  mlt_frame_push_service(frame, filter);
  mlt_frame_push_get_image(frame, getImage);
  return frame;
}

// The service's metadata file: beside the module in the build tree (tessivane/ in its
// folder), in the installed data folder relative to it, else in MLT's data folder.
std::string metadataFile(const char* name) {
  std::string candidates[3];
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&process), &info) && info.dli_fname) {
    // The module itself, not a link to it in a folder that links the system modules.
    char real[PATH_MAX];
    std::string dir = realpath(info.dli_fname, real) ? real : info.dli_fname;
    dir = dir.substr(0, dir.rfind('/') + 1);
    candidates[0] = dir + "tessivane/" + name;
    candidates[1] = dir + TESSIVANE_MLT_DATA_FROM_MODULE "/" + name;
  }
  if (const char* data = mlt_environment("MLT_DATA"))
    candidates[2] = std::string(data) + "/tessivane/" + name;
  for (const std::string& file : candidates)
    if (!file.empty() && access(file.c_str(), R_OK) == 0) return file;
  return {};
}

mlt_properties metadata(mlt_service_type, const char*, void* data) {
  const std::string file = metadataFile(static_cast<const char*>(data));
  if (file.empty()) {
    mlt_log_error(nullptr, "[tessivane] cannot find its metadata %s\n",
                  static_cast<const char*>(data));
    return nullptr;
  }
  return mlt_properties_parse_yaml(file.c_str());
}

mlt_filter filterInit(mlt_profile, mlt_service_type, const char*, char* arg) {
  mlt_filter filter = mlt_filter_new();
  if (!filter) return nullptr;
  filter->process = process;
  // The rectangle may be given as the argument: "tessivane:25%/25%:50%x50%".
  if (arg && *arg)
    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), tessivane::mlt::kRect.identifier, arg);
  return filter;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
  MLT_REGISTER(mlt_service_filter_type, "tessivane", filterInit);
  MLT_REGISTER_METADATA(mlt_service_filter_type, "tessivane", metadata,
                        const_cast<char*>("filter_tessivane.yml"));
}
