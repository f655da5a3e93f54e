// The help pages in the build tree: every topic the programs open is there, spelt
// "Html/" or "html/", and every link between the pages leads to a page.
#include "config/ConfHelp.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// Each slot below checks one side of the help tree that ConfHelp finds: where it lies, how topics
// become file URLs, and whether the pages link only to pages that exist.
class TestHelp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // With the variable cleared, HelpDirectory has to fall back to the installed layout. Both
        // sides go through canonicalPath, so a ".." or a symbolic link in either path does not
        // change the result.
        qunsetenv("PARCELON_HELP_DIR");
        // Beside bin/, as installed.
        QCOMPARE(QDir(ConfHelp::HelpDirectory()).canonicalPath(),
                 QDir(PCN_BIN_DIR "/../share/parcelon/help").canonicalPath());
    }

    void topics_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("title");
        // Each topic is written as the programs ask for it, with either "Html/" or "html/" in
        // front, and paired with the title its page must carry.
        const QList<QPair<QString, QString>> topics = {
            {"Html/ConfigGeral.htm", "General settings"},
            {"html/ConfigPerfis.htm", "List of profiles"},
            {"Html/CfgUmPerfil.htm", "A profile: name and mail system"},
            {"Html/CfgInboundFiles.htm", "A profile: inbound messages"},
            {"Html/CfgOutboundFiles.htm", "A profile: outbound messages"},
            {"html/ConteudoFileInf.htm", "Information file contents"},
            {"Html/Cfg_Outbound_SndOptions.htm", "Send options"},
            {"Html/IMail_AdicSettings.htm", "Internet Mail additional settings"},
            {"Html/IMail_TestSettings.htm", "Testing the POP3 and SMTP connection"},
            {"Html/Interface.htm", "The console window"},
        };
        // The topic is also the row name, so a failing row names the page.
        for (const auto &[topic, title] : topics)
            QTest::newRow(qPrintable(topic)) << topic << title;
    }
    void topics()
    {
        QFETCH(QString, topic);
        QFETCH(QString, title);
        // Each topic is resolved three times: as written, all lower case and all upper case. For
        // "Html/Interface.htm" that means "html/interface.htm" and "HTML/INTERFACE.HTM" too, so
        // TopicUrl must ignore case.
        for (const QString &spelling : {topic, topic.toLower(), topic.toUpper()}) {
            const QUrl url = ConfHelp::TopicUrl(spelling);
            QVERIFY2(url.isLocalFile(), qPrintable(spelling));
            QFile page(url.toLocalFile());
            QVERIFY(page.open(QIODevice::ReadOnly));
            const QString html = QString::fromUtf8(page.readAll());
            // The page is read as UTF-8, and the title must appear exactly, both in the title
            // element and in the first heading.
            QVERIFY(html.contains("<title>" + title + "</title>"));
            QVERIFY(html.contains("<h1>" + title + "</h1>"));
        }
    }

    void noPageOutsideTheHelp()
    {
        // A topic that climbs out with "..", a page that does not exist and an empty topic each
        // give an empty URL. No file outside the help tree is returned.
        QVERIFY(ConfHelp::TopicUrl("html/../../help/html/index.htm").isEmpty());
        QVERIFY(ConfHelp::TopicUrl("Html/NoSuchPage.htm").isEmpty());
        QVERIFY(ConfHelp::TopicUrl("").isEmpty());
    }

    void linksLeadToPages()
    {
        QDir html(ConfHelp::HelpDirectory() + "/html");
        const QStringList pages = html.entryList({"*.htm"}, QDir::Files);
        // A lower bound on the page count keeps the loop from passing with nothing to check when
        // it reads an empty or wrong folder.
        QVERIFY(pages.size() >= 11);
        // The pattern captures the target of an href or src attribute and stops at a quote, a '#'
        // or a ':'. A colon anywhere in the target stops the match, so scheme links fall out. The
        // fragment is matched separately, so only the file part is checked.
        const QRegularExpression link(R"((?:href|src)="([^"#:]+)(#[^"]*)?")");
        for (const QString &name : pages) {
            QFile f(html.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            for (const auto &m : link.globalMatch(text)) {
                // The target is resolved against the html folder. On failure the message names the
                // page and the link, for example "Interface.htm -> Missing.htm".
                QVERIFY2(QFileInfo::exists(html.filePath(m.captured(1))),
                         qPrintable(name + " -> " + m.captured(1)));
            }
        }
    }
};

// No widgets are created here, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestHelp)
#include "tst_help.moc"
