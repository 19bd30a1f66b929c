// The lossless output's slices: for every core count and picture size, FFV1's own encoder
// opens with the layout chosen (and encodes a frame where that is cheap), and a large picture
// gets a slice a core.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <string>

#include "Ffv1Layout.h"

namespace {

using tessivane::host::ffv1Layout;
using tessivane::host::Ffv1Layout;

struct Size {
  int width, height;
};

// Opens the encoder as the output does; an empty answer means it started.
std::string openAndEncode(const Size& size, const Ffv1Layout& layout, bool encode) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!codec) return "no FFV1 encoder";
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = size.width;
  c->height = size.height;
  c->pix_fmt = AV_PIX_FMT_BGR0;
  c->level = layout.level;
  c->slices = layout.slices;
  c->time_base = AVRational{1, 25};
  c->thread_count = 1;
  std::string why;
  if (const int r = avcodec_open2(c, codec, nullptr); r < 0) why = "open: " + std::to_string(r);
  if (why.empty() && encode) {
    AVFrame* frame = av_frame_alloc();
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    AVPacket* packet = av_packet_alloc();
    if (av_frame_get_buffer(frame, 0) < 0 || av_frame_make_writable(frame) < 0)
      why = "no frame";
    else if (avcodec_send_frame(c, frame) < 0 || avcodec_receive_packet(c, packet) < 0)
      why = "encode";
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  avcodec_free_context(&c);
  return why;
}

TEST(Ffv1Layout, TheEncoderTakesItForEveryCoreCountAndSize) {
  av_log_set_level(AV_LOG_QUIET);
  const Size sizes[] = {{7680, 4320}, {4320, 7680}, {8192, 8192}, {3840, 2160}, {1920, 1080},
                        {1080, 1920}, {1280, 720},  {854, 480},   {720, 480},   {641, 361},
                        {353, 289},   {352, 288},   {256, 256},   {200, 200},   {127, 129},
                        {64, 64},     {17, 9},      {3, 3},       {2, 2},       {2, 400},
                        {1, 1},       {1, 288},     {1, 400},     {400, 1},     {32767, 2}};
  for (const Size& size : sizes)
    for (int cores = 1; cores <= 16; ++cores) {
      const Ffv1Layout layout = ffv1Layout(size.width, size.height, cores);
      const bool cheap = static_cast<long long>(size.width) * size.height <= 1 << 20;
      EXPECT_EQ(openAndEncode(size, layout, cheap), "")
          << size.width << " x " << size.height << ", " << cores << " cores: level " << layout.level
          << ", " << layout.slices << " slices";
      // Room for 16 slices of 64 x 64 and more: one at least for each core.
      if (size.width >= 1024 && size.height >= 1024 && layout.slices != 0) {
        EXPECT_GE(layout.slices, cores) << size.width << " x " << size.height;
      }
    }
}

TEST(Ffv1Layout, ALargePictureHasASliceACore) {
  struct Case {
    Size size;
    int cores, slices;
  };
  // 0 is the encoder's own choice: four slices, nine at 8K.
  const Case cases[] = {{{1920, 1080}, 4, 0},   {{1920, 1080}, 5, 6}, {{1920, 1080}, 6, 6},
                        {{1920, 1080}, 16, 16}, {{7680, 4320}, 6, 0}, {{7680, 4320}, 10, 12},
                        {{7680, 4320}, 16, 16}, {{200, 200}, 16, 9},  {{100, 100}, 16, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(ffv1Layout(c.size.width, c.size.height, c.cores).slices, c.slices)
        << c.size.width << " x " << c.size.height << ", " << c.cores << " cores";
}

}  // namespace
