// The sums of SumBatches taken one task at a time, for tasks that are walked rather than held.
#pragma once

#include <map>
#include <string>

#include "model/batch.h"

namespace wendloft::model {

class BatchSums {
 public:
  void Add(const Task& t);
  std::map<std::string, Batch> Done() &&;

 private:
  std::map<std::string, Batch> sums_;
};

}  // namespace wendloft::model
