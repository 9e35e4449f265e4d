#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "support/grab.hpp"

#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace norvale::app {
namespace {

// What a rich-text label shows, and which of it is bold.
struct Shown {
    QString text;
    QString bold;
};

Shown shown(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    Shown out{document.toPlainText(), {}};
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold) out.bold += it.fragment().text();
        }
    }
    return out;
}

TEST(EmphasisText, DoubleAsterisksMakeBoldRunsAndEverythingElseShowsAsTyped) {
    struct Case {
        QString input;
        QString text;
        QString bold;
    };
    const Case cases[] = {
        {"Press **run** now", "Press run now", "run"},
        {"**a** and **b**", "a and b", "ab"},
        {"<b>tag</b> & more", "<b>tag</b> & more", ""},
        {"**<i>x</i> & y**", "<i>x</i> & y", "<i>x</i> & y"},
        {"one ** alone", "one ** alone", ""},
        {"**a** then ** b", "a then ** b", "a"},
        {"&amp; stays", "&amp; stays", ""},
        {"two  spaces", "two  spaces", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const Shown result = shown(emphasisHtml(c.input));
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.bold, c.bold);
    }
}

TEST(StepHeading, SubtitleRendersEmphasisWhileTheTitleShowsItsMarkupAsTyped) {
    testing::qtApplication();
    StepHeading heading("shield.checkered", std::nullopt, QStringLiteral("Press **run** <b>&</b>"),
                        QStringLiteral("Then **run** it: <b>x</b> & y"));
    ASSERT_NE(heading.subtitle(), nullptr);
    EXPECT_EQ(heading.title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(heading.title()->text(), QStringLiteral("Press **run** <b>&</b>"));
    EXPECT_EQ(heading.subtitle()->textFormat(), Qt::RichText);
    const Shown subtitle = shown(heading.subtitle()->text());
    EXPECT_EQ(subtitle.text, QStringLiteral("Then run it: <b>x</b> & y"));
    EXPECT_EQ(subtitle.bold, QStringLiteral("run"));
}

TEST(StepHeading, AnAbsentOrEmptySubtitleTakesNoHeight) {
    testing::qtApplication();
    StepHeading none("info.circle", std::nullopt, QStringLiteral("Title"), std::nullopt);
    StepHeading empty("info.circle", std::nullopt, QStringLiteral("Title"), QString());
    StepHeading withSubtitle("info.circle", std::nullopt, QStringLiteral("Title"), QStringLiteral("A subtitle"));
    EXPECT_EQ(none.subtitle(), nullptr);
    EXPECT_EQ(empty.subtitle(), nullptr);
    testing::grabWidget(none, 400);
    testing::grabWidget(empty, 400);
    testing::grabWidget(withSubtitle, 400);
    EXPECT_EQ(empty.height(), none.height());
    // The title row alone: the 30-point tile or the title, whichever is taller.
    EXPECT_EQ(none.height(), std::max(30, none.title()->sizeHint().height()));
    EXPECT_GT(withSubtitle.height(), none.height() + 6);
}

}  // namespace
}  // namespace norvale::app
