#pragma once
// The text a reader sees in an HTML body, for a result file when a message has no plain
// text: tags removed, the contents of head, script and style dropped, block ends and <br>
// as line breaks, character references decoded, runs of blanks as one. Not a renderer;
// linear in the input whatever it holds.

#include <QString>
#include <QStringView>

namespace mime
{

// Lines end in CR LF; leading and trailing empty lines are dropped.
[[nodiscard]] QString HtmlToPlainText(QStringView html);

} // namespace mime
