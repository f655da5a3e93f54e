#pragma once

#include <QString>
#include <QUrl>

// Help pages: HTML under share/parcelon/help/ beside the programs' bin/ directory (build
// tree and installed layout alike), or under $PARCELON_HELP_DIR. Topics are given as
// the dialogs name them ("Html/ConfigGeral.htm"); the folder's letter case does not
// matter.
namespace ConfHelp
{
QString HelpDirectory();
// The page of a topic; an empty URL when no page is found.
QUrl TopicUrl(const QString &topic);
// Opens the topic with the desktop's browser; false when there is no such page or it
// could not be opened. A page that exists but that nothing could open is said in a
// warning box (the text of OpenFailedText): "not found" would send the user looking for
// a file that is there.
bool ShowHelpTopic(const QString &topic);
// Why an existing page did not open.
QString OpenFailedText(const QString &page);
} // namespace ConfHelp
