#pragma once

#include <QIcon>

// The console's pictures, drawn at build time (pictures/DrawPictures.cpp) at 16, 22, 32
// and 48 pixels.
namespace ConsolePictures
{
inline constexpr int AnimationFrames = 5;

// ImgColors: 0 running, 1 stopped, 2 starting or stopping.
QIcon StateColour(int index);
// ImgStat: the frames of the running animation; frame 0 is at rest.
QIcon AnimationFrame(int frame);
// Image1: the tray icon frames; frame 0 is the idle icon.
QIcon TrayFrame(int frame);
QIcon WindowIcon();
} // namespace ConsolePictures
