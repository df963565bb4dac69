// The records whose JSON text is written without a tree (base/json_text.h): the task
// lists of the local API's answers.
#pragma once

#include <string>

#include "model/batch.h"
#include "model/task.h"

namespace wendloft::model {

void AppendJSONText(std::string& out, const Task& v);
void AppendJSONText(std::string& out, const BatchResult& v);

}  // namespace wendloft::model
