/*
 * Builds a grid of labels and fills them from one stretch of a recording. The constructor lays out
 * the rows and registers each label by name in figures_ and captions_: first the overall figures,
 * each spanning the statistic columns, then a header row of statistic captions, then one row per
 * channel with one figure per statistic. ShowStretch computes the stretch's statistics once and
 * writes every figure through SetFigure. SetFigure also sets the label's accessible name to the
 * caption and the value, so it relies on the constructor having registered each name first.
 */
#include "StretchPanel.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>

namespace {

struct ChannelNames {
    const char* column;
    const char* caption;
    const char* unit;
};
// ShowStretch reads this table by the index of kChannels, so its rows must stay in the same order
// as kChannels.
constexpr ChannelNames kChannelNames[] = {
    {"voltage_V", QT_TRANSLATE_NOOP("StretchPanel", "电压"), "V"},
    {"current_A", QT_TRANSLATE_NOOP("StretchPanel", "电流"), "A"},
    {"power_W", QT_TRANSLATE_NOOP("StretchPanel", "功率"), "W"}};

struct StatisticNames {
    const char* name;
    const char* caption;
    // A pointer to a member, so one loop can read any statistic of a ChannelStatistics.
    double ChannelStatistics::*value;
};
constexpr StatisticNames kStatistics[] = {
    {"min", QT_TRANSLATE_NOOP("StretchPanel", "最小"), &ChannelStatistics::min},
    {"max", QT_TRANSLATE_NOOP("StretchPanel", "最大"), &ChannelStatistics::max},
    {"mean", QT_TRANSLATE_NOOP("StretchPanel", "平均"), &ChannelStatistics::mean},
    {"rms", QT_TRANSLATE_NOOP("StretchPanel", "均方根"), &ChannelStatistics::rms},
    {"std", QT_TRANSLATE_NOOP("StretchPanel", "标准差"), &ChannelStatistics::std}};

// The user's decimal mark, without group separators, which a long figure does not need.
QLocale FigureLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// Seven significant digits: a reading has at most five, and a mean keeps two more.
QString Number(double value) {
    return FigureLocale().toString(value, 'g', 7);
}

// Seconds, and hours, minutes and seconds once it is a minute or more.
QString Duration(int64_t ms) {
    // For example, 3723500 ms gives "3723.500 s" followed by 1:02:03. Hours are not taken modulo
    // 24, so a long stretch shows more than 24 hours.
    QString text = FigureLocale().toString(double(ms) / 1000, 'f', 3) + QStringLiteral(" s");
    if (ms >= 60000)
        text += QCoreApplication::translate("StretchPanel", "（%1:%2:%3）")
                    .arg(ms / 3600000)
                    .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                    .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'));
    return text;
}

} // namespace

StretchPanel::StretchPanel(const QString& title, QWidget* parent) : QGroupBox(title, parent) {
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(10);
    const struct {
        const char* name;
        const char* caption;
    } overall[] = {{"from", QT_TR_NOOP("起点")},     {"to", QT_TR_NOOP("终点")},
                   {"duration", QT_TR_NOOP("时长")}, {"readings", QT_TR_NOOP("读数")},
                   {"energy", QT_TR_NOOP("电能")},   {"charge", QT_TR_NOOP("电荷")},
                   {"events", QT_TR_NOOP("事件")}};
    int row = 0;
    // Each overall figure sits in column 1 and spans one column per statistic, so its row is as
    // wide as the channel rows below it.
    for (const auto& figure : overall) {
        grid->addWidget(new QLabel(tr(figure.caption), this), row, 0);
        AddFigure(grid, QString::fromLatin1(figure.name), tr(figure.caption), row++, 1,
                  int(std::size(kStatistics)));
    }
    // This header row comes after the overall figures and labels the statistic columns of the
    // channel rows.
    for (int s = 0; s < int(std::size(kStatistics)); ++s)
        grid->addWidget(new QLabel(tr(kStatistics[s].caption), this), row, s + 1, Qt::AlignRight);
    ++row;
    for (const ChannelNames& channel : kChannelNames) {
        const QString caption = tr(channel.caption);
        grid->addWidget(new QLabel(QStringLiteral("%1 (%2)").arg(caption, channel.unit), this), row,
                        0);
        for (int s = 0; s < int(std::size(kStatistics)); ++s)
            AddFigure(grid, QStringLiteral("%1.%2").arg(channel.column, kStatistics[s].name),
                      tr("%1 %2", "a channel and one of its statistics")
                          .arg(caption, tr(kStatistics[s].caption)),
                      row, s + 1)
                ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ++row;
    }
    // Stretching the empty row below the last channel keeps the figures packed at the top of the
    // box.
    grid->setRowStretch(row, 1);
}

QLabel* StretchPanel::AddFigure(QGridLayout* grid, const QString& name, const QString& caption,
                                int row, int column, int columns) {
    auto* label = new QLabel(this);
    label->setObjectName(name);
    // The same name keys both hashes, so Figure and SetFigure find the label and its caption for
    // the accessible name.
    figures_.insert(name, label);
    captions_.insert(name, caption);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(label, row, column, 1, columns);
    return label;
}

void StretchPanel::SetFigure(const QString& name, const QString& text) {
    QLabel* label = figures_.value(name);
    label->setText(text);
    // The accessible name joins the caption and the text, so a screen reader or a test reads the
    // figure without the grid around it.
    label->setAccessibleName(tr("%1：%2").arg(captions_.value(name), text));
}

void StretchPanel::ShowStretch(const RecordingData& recording, const Stretch& stretch) {
    const StretchStatistics statistics = recording.Statistics(stretch.first, stretch.last);
    const auto timeText = [](const std::optional<RecordingTime>& time) {
        return time ? QString::fromStdString(FormatRecordingTime(*time)) : QStringLiteral("—");
    };
    SetFigure(QStringLiteral("from"), timeText(stretch.from));
    SetFigure(QStringLiteral("to"), timeText(stretch.to));
    // If either end has no time, the duration is shown as 0 ms.
    SetFigure(QStringLiteral("duration"),
              Duration(stretch.from && stretch.to ? stretch.to->ms - stretch.from->ms : 0));
    SetFigure(QStringLiteral("readings"), QString::number(statistics.readings));
    SetFigure(QStringLiteral("energy"), Number(statistics.energyWh) + QStringLiteral(" Wh"));
    SetFigure(QStringLiteral("charge"), Number(statistics.chargeAh) + QStringLiteral(" Ah"));

    QStringList events;
    // The range is half-open: events from firstEvent up to, but not including, lastEvent.
    for (std::size_t e = stretch.firstEvent; e < stretch.lastEvent; ++e)
        events << QString::fromStdString(recording.Events()[e].text);
    SetFigure(QStringLiteral("events"), QString::number(events.size()));
    // The label shows only the count of events; the tooltip lists their texts, one per line.
    Figure(QStringLiteral("events"))->setToolTip(events.join(QLatin1Char('\n')));

    // The index c picks both the channel's statistics and its names in kChannelNames.
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        const ChannelStatistics& channel = statistics.Of(kChannels[c]);
        for (const StatisticNames& statistic : kStatistics) {
            const QString name =
                QStringLiteral("%1.%2").arg(kChannelNames[c].column, statistic.name);
            // Without readings there is nothing to take a minimum or a mean of.
            SetFigure(name, statistics.readings == 0
                                ? QStringLiteral("—")
                                : Number(channel.*statistic.value) + QLatin1Char(' ') +
                                      QString::fromLatin1(kChannelNames[c].unit));
        }
    }
}
