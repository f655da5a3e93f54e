#pragma once

#include <QIcon>
#include <QPixmap>

// The pictures of the configuration: a letter with a cog, drawn so no image file has to be
// found at run time.
namespace ConfImages
{
// The picture in the dialogs' header, size pixels square (for the screen's pixel ratio).
QPixmap HeaderPixmap(int size);
// The same picture in the usual icon sizes, for the programs' window icon.
QIcon ProductIcon();
} // namespace ConfImages
