/*
 * Keeps the series' summary of value extremes in step with its points and draws from it. Add and
 * SetPoints bring summary_ up to the point count and record that count in summarised_. When the
 * summary is current and a range holds more points than pixels, getOptimizedLineData lets the
 * column sampling read keys, values and column extremes through SummarisedPoints; otherwise the
 * engine's own sampling draws.
 */
#include "TrendSeries.h"

#include "ColumnSampling.h"

namespace {

// Value i of the series' points, for the summary.
struct PointValues {
    const QCPGraphData* points;
    double operator()(std::size_t i) const { return points[i].value; }
};

// The series' points with their summary, as the column sampling reads them.
struct SummarisedPoints {
    const QCPGraphData* points;
    const ExtremaPyramid& summary;

    double Key(std::size_t i) const { return points[i].key; }
    double Value(std::size_t i) const { return points[i].value; }
    ExtremaPyramid::Extrema Extremes(std::size_t first, std::size_t last) const {
        return summary.Query(first, last, PointValues{points});
    }
};

} // namespace

TrendSeries::TrendSeries(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {}

void TrendSeries::Add(double x, double y) {
    // A count that differs from summarised_ means points came in by other means, so the summary
    // starts again from none.
    if (!SummaryIsCurrent())
        summary_.Truncate(0);
    else if (!mDataContainer->isEmpty() && x < (mDataContainer->constEnd() - 1)->key) {
        // Every point from the insertion place on moves up by one.
        const auto place = mDataContainer->findBegin(x, false);
        // For points keyed 0 to 4, adding x = 2.5 finds index 3, so the summary keeps 3 entries
        // and is extended to 6.
        summary_.Truncate(std::size_t(place - mDataContainer->constBegin()));
    }
    mDataContainer->add(QCPGraphData(x, y));
    summarised_ = std::size_t(mDataContainer->size());
    // The pointer is taken after the add, since adding may move the storage.
    summary_.Extend(summarised_, PointValues{&*mDataContainer->constBegin()});
}

void TrendSeries::SetPoints(const QVector<QCPGraphData>& points) {
    mDataContainer->set(points, true);
    summary_.Truncate(0);
    summarised_ = std::size_t(mDataContainer->size());
    if (summarised_ > 0)
        summary_.Extend(summarised_, PointValues{&*mDataContainer->constBegin()});
}

void TrendSeries::getOptimizedLineData(QVector<QCPGraphData>* lineData,
                                       const QCPGraphDataContainer::const_iterator& begin,
                                       const QCPGraphDataContainer::const_iterator& end) const {
    if (!lineData || !mKeyAxis || !mValueAxis || begin == end || !mAdaptiveSampling ||
        !SummaryIsCurrent())
        return QCPGraph::getOptimizedLineData(lineData, begin, end);
    const auto origin = mDataContainer->constBegin();
    const SummarisedPoints points{&*origin, summary_};
    const std::size_t first = std::size_t(begin - origin), last = std::size_t(end - origin);
    // A range with no more points than pixels is left to the engine's sampling.
    if (!columns::MorePointsThanPixels(*mKeyAxis, points, first, last))
        return QCPGraph::getOptimizedLineData(lineData, begin, end);
    columns::SampleColumns(*mKeyAxis, points, first, last, *lineData);
}
