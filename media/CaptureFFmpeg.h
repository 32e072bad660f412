#pragma once
// The FFmpeg side of the capture back end; included by its own sources only.

#include "media/CaptureBackend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

struct CapturePacket
{
    AVPacket* packet = nullptr;
    explicit CapturePacket(AVPacket* p) : packet(p) {}
    ~CapturePacket() { av_packet_free(&packet); }
    CapturePacket(const CapturePacket&) = delete;
    CapturePacket& operator=(const CapturePacket&) = delete;
};

struct CaptureFormat
{
    AVCodecParameters* parameters = nullptr;
    CaptureFormat() : parameters(avcodec_parameters_alloc()) {}
    ~CaptureFormat() { avcodec_parameters_free(&parameters); }
    CaptureFormat(const CaptureFormat&) = delete;
    CaptureFormat& operator=(const CaptureFormat&) = delete;
};

namespace CaptureFFmpeg {
// Registers the input devices once.
void initialise();
} // namespace CaptureFFmpeg
