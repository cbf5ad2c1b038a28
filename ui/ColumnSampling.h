#pragma once
// A long line reduced to what the pixel columns of a chart can show, as the engine's adaptive
// sampling reduces it, but with each column's extremes taken from a summary instead of from every
// point of the column. Points is what the line is read from:
//   double Key(std::size_t i) const;    ascending in i
//   double Value(std::size_t i) const;
//   ExtremaPyramid::Extrema Extremes(std::size_t first, std::size_t last) const;

#include <cstddef>
#include <limits>
#include <qcustomplot.h>

#include "common/ExtremaPyramid.h"

namespace columns {

// The first index in [first, last) whose key is not below key, else last.
template <class Points>
std::size_t FirstKeyFrom(const Points& points, std::size_t first, std::size_t last, double key) {
    while (first < last) {
        const std::size_t middle = first + (last - first) / 2;
        if (points.Key(middle) < key)
            first = middle + 1;
        else
            last = middle;
    }
    return first;
}

// Whether points [first, last) are worth reducing: the engine's own threshold, at least two
// points per pixel on average.
template <class Points>
bool MorePointsThanPixels(const QCPAxis& keyAxis, const Points& points, std::size_t first,
                          std::size_t last) {
    const double pixelSpan =
        qAbs(keyAxis.coordToPixel(points.Key(first)) - keyAxis.coordToPixel(points.Key(last - 1)));
    const double limit = 2 * pixelSpan + 2;
    return limit < double(std::numeric_limits<int>::max()) && double(last - first) >= limit;
}

// Appends points [first, last) as the line's drawing needs them: per pixel column a lone point as
// it is; a crowded column as its minimum and maximum, led by its first value when the line comes
// from afar and followed by its last value when the line goes on far away. The column's end is
// found by binary search and its extremes come from the summary.
template <class Points>
void SampleColumns(const QCPAxis& keyAxis, const Points& points, std::size_t first,
                   std::size_t last, QVector<QCPGraphData>& lineData) {
    const int direction = keyAxis.pixelOrientation();
    const int roundUp = direction == -1 ? 1 : 0;
    const auto columnStart = [&](double key) {
        return keyAxis.pixelToCoord(int(keyAxis.coordToPixel(key) + roundUp));
    };
    const auto columnWidth = [&](double start) {
        return qAbs(start - keyAxis.pixelToCoord(keyAxis.coordToPixel(start) + 1.0 * direction));
    };
    const bool widthVaries = keyAxis.scaleType() == QCPAxis::stLogarithmic;

    double start = columnStart(points.Key(first));
    double width = columnWidth(start);
    double previousEndKey = start;
    for (std::size_t column = first; column < last;) {
        const std::size_t next = FirstKeyFrom(points, column + 1, last, start + width);
        if (next - column >= 2) {
            const ExtremaPyramid::Extrema extrema = points.Extremes(column, next);
            if (previousEndKey < start - width)
                lineData.append(QCPGraphData(start + width * 0.2, points.Value(column)));
            lineData.append(QCPGraphData(start + width * 0.25, extrema.min));
            lineData.append(QCPGraphData(start + width * 0.75, extrema.max));
            if (next < last && points.Key(next) > start + width * 2)
                lineData.append(QCPGraphData(start + width * 0.8, points.Value(next - 1)));
        } else {
            lineData.append(QCPGraphData(points.Key(column), points.Value(column)));
        }
        if (next == last)
            break;
        previousEndKey = points.Key(next - 1);
        start = columnStart(points.Key(next));
        if (widthVaries)
            width = columnWidth(start);
        column = next;
    }
}

// Appends points [first, last): reduced to the pixel columns when they crowd them, else each as
// it is.
template <class Points>
void AppendVisible(const QCPAxis& keyAxis, const Points& points, std::size_t first,
                   std::size_t last, QVector<QCPGraphData>& lineData) {
    if (MorePointsThanPixels(keyAxis, points, first, last))
        return SampleColumns(keyAxis, points, first, last, lineData);
    for (std::size_t i = first; i < last; ++i)
        lineData.append(QCPGraphData(points.Key(i), points.Value(i)));
}

} // namespace columns
