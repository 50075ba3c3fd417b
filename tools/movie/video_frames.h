// Video files for quorvalen-movie pack: told apart from pictures and codestreams
// by their first bytes, and decoded frame by frame into RGB pictures by ffmpeg
// (tools/common/ffmpeg.h), which reads every video format it knows.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "picture_file.h"

// Which frames of a video, at which size.
struct VideoRange {
  int32_t from = 0;    // the first frame, counted from 0
  int32_t count = -1;  // how many; -1: to the end
  int32_t width = 0;   // 0: the video's own size
  int32_t height = 0;
};

// True when bytes begin like a video container ffmpeg reads (ISO media such as
// MP4 and MOV, Matroska and WebM, AVI, Ogg, MPEG program and transport streams,
// FLV, animated GIF).
bool looks_like_video(const std::vector<uint8_t>& head);
// Decodes the frames of range from the video at path through ffmpeg and hands
// each to take in order (take returns false, with *error set, to stop). False
// with one line in *error when ffmpeg is missing, cannot read the file, or the
// range holds no frame.
bool read_video_frames(const std::string& path, const VideoRange& range,
                       const std::function<bool(RgbPicture&, std::string*)>& take, std::string* error);
