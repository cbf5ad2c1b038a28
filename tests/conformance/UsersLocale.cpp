// The process takes the locale its environment names, as the window does when it starts, so that
// ctest can run every behaviour once more in a decimal-comma locale (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

class UsersLocale : public ::testing::Environment {
public:
    void SetUp() override {
        std::setlocale(LC_ALL, "");
        // A run that asks for a decimal mark proves nothing without it.
        if (const char* mark = std::getenv("PSU_TEST_DECIMAL_MARK")) {
            ASSERT_EQ(std::string(std::localeconv()->decimal_point), mark)
                << "the locale that LC_ALL names is not installed";
        }
    }
};

::testing::Environment* const kUsersLocale = ::testing::AddGlobalTestEnvironment(new UsersLocale);

} // namespace
