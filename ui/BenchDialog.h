#pragma once
#include <string>
class QWidget;
class BenchDialog {
public:
    static bool Edit(QWidget* parent, const std::string& firstName);
};
