#include "shell/sidebar_view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "design/symbols.hpp"
#include "support/qt_application.hpp"

namespace norvale::app {
namespace sidebar_view_cases {

// A name without a drawing would show the dashed placeholder box in the sidebar.
TEST(SidebarView, EveryRowShowsASymbolTheAppDraws) {
    testing::qtApplication();
    SidebarView sidebar;
    for (const NavigationItem item : allNavigationItems) {
        SCOPED_TRACE(std::string(textValue(item)));
        QListWidgetItem* row = sidebar.rowOf(item);
        ASSERT_NE(row, nullptr);
        const auto* symbol = sidebar.itemWidget(row)->findChild<SymbolView*>();
        ASSERT_NE(symbol, nullptr);
        EXPECT_TRUE(isDrawnSymbol(symbol->name())) << symbol->name();
    }
}

}  // namespace sidebar_view_cases
}  // namespace norvale::app
