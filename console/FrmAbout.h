/*
 * Declares the About dialog, together with the product's name, version, web address and support
 * address that the dialog shows.
 */
#pragma once

#include <QDialog>

// The About box.
class FrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit FrmAbout(QWidget *parent = nullptr);
};

namespace ProductInfo
{
inline constexpr char Name[] = "Parcelon V3";
inline constexpr char Version[] = "3.0.0.0";
inline constexpr char WebSite[] = "https://parcelon.org/";
inline constexpr char SupportMail[] = "support@parcelon.org";
} // namespace ProductInfo
