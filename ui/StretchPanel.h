#pragma once
// The figures of a stretch of a recording, each in a label whose accessible name says what it is
// and what it reads ("电压 平均值：12.5 V"), so that a screen reader and a test read them: start,
// end, duration, readings; minimum, maximum, mean, RMS and standard deviation of voltage, current
// and power; energy, charge and the events inside. The figures are review/'s.

#include <QGroupBox>
#include <QHash>

#include "review/RecordingData.h"

class QGridLayout;
class QLabel;

class StretchPanel : public QGroupBox {
    Q_OBJECT
public:
    StretchPanel(const QString& title, QWidget* parent);

    void ShowStretch(const RecordingData& recording, const Stretch& stretch);

    // A figure's label by its name: "from", "to", "duration", "readings", "energy", "charge",
    // "events", or a channel's column and a statistic ("voltage_V.mean"; min, max, mean, rms, std).
    QLabel* Figure(const QString& name) const { return figures_.value(name); }

private:
    QLabel* AddFigure(QGridLayout* grid, const QString& name, const QString& caption, int row,
                      int column, int columns = 1);
    void SetFigure(const QString& name, const QString& text);

    QHash<QString, QLabel*> figures_;
    QHash<QString, QString> captions_;
};
