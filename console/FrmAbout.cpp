/*
 * Builds the About dialog in code: a logo, the product name and version, one line of description,
 * a web link and a mail link, and an OK button. A grid lays these out with the logo in its own
 * column. The layout fixes the dialog's size. The product values come from ProductInfo, and the
 * logo comes from ConsolePictures at 48 pixels.
 */
#include "console/FrmAbout.h"

#include "console/ConsolePictures.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace
{
// Makes a label showing one clickable link. The address goes into the href as given; only the
// shown text is HTML-escaped.
QLabel *Link(QWidget *parent, const char *name, const QString &url, const QString &text)
{
    auto *label =
        new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(url, text.toHtmlEscaped()), parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::RichText);
    // TextBrowserInteraction lets the link be clicked and reached with the keyboard.
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Opened with the desktop's handler for the address.
    label->setOpenExternalLinks(true);
    return label;
}
} // namespace

FrmAbout::FrmAbout(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmAbout"));
    setWindowTitle(QStringLiteral("Abaut Parcelon V3.0"));
    // CustomizeWindowHint with only the title and close hints gives a close button but no minimise
    // or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("ImgLogo"));
    picture->setPixmap(ConsolePictures::WindowIcon().pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto *name = new QLabel(QLatin1String(ProductInfo::Name), this);
    name->setObjectName(QStringLiteral("LblProductName"));
    QFont big = name->font();
    // The name is drawn 1.6 times the label's normal size and bold. For example, 9 points becomes
    // 14.4 points.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    auto *version =
        new QLabel(QStringLiteral("Version ") + QLatin1String(ProductInfo::Version), this);
    version->setObjectName(QStringLiteral("LblVersion"));
    auto *about = new QLabel(QStringLiteral("Sends and receives e-mail for other programs through "
                                            "files in directories."),
                             this);
    about->setWordWrap(true);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *grid = new QGridLayout(this);
    grid->setHorizontalSpacing(16);
    // The logo spans rows 0 to 4 of column 0, beside the name, version, description and both
    // links.
    grid->addWidget(picture, 0, 0, 5, 1);
    grid->addWidget(name, 0, 1);
    grid->addWidget(version, 1, 1);
    grid->addWidget(about, 2, 1);
    grid->addWidget(Link(this, "LblWebSite", QLatin1String(ProductInfo::WebSite),
                         QLatin1String(ProductInfo::WebSite)),
                    3, 1);
    grid->addWidget(Link(this, "LblSupportMail",
                         QStringLiteral("mailto:") + QLatin1String(ProductInfo::SupportMail),
                         QLatin1String(ProductInfo::SupportMail)),
                    4, 1);
    grid->addWidget(ok, 5, 1, Qt::AlignRight);
    // SetFixedSize holds the dialog at the layout's size hint, so the user cannot resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    // Without this width the word-wrapped description would get a narrow size hint, and the
    // fixed-size dialog would keep it narrow.
    about->setMinimumWidth(280);
}
