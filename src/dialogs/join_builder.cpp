#include "src/dialogs/join_builder.h"

#include "src/view_api/stand_in.h"

namespace quarn::join_builder {

JoinBuilder::JoinBuilder(core::session::SessionCorePtr session, std::string database,
                         std::optional<std::string> first, std::optional<std::string> second,
                         std::optional<JoinSeed> seed, std::function<void(std::string)> insert,
                         QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      database_(std::move(database)),
      first_(std::move(first)),
      second_(std::move(second)),
      seed_(std::move(seed)),
      insert_(std::move(insert)) {
  setObjectName("join-builder");
  setFocusPolicy(Qt::StrongFocus);
  QString tables;
  if (first_) tables = QString::fromStdString(*first_);
  if (second_) tables += " ⋈ " + QString::fromStdString(*second_);
  app::fill_stand_in(this, "Join Builder" + (tables.isEmpty() ? QString() : " · " + tables),
                     app::not_built_text("The join builder"));
}

}  // namespace quarn::join_builder
