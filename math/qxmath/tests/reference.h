// The reference files of tests/data/ (written by make_reference.py): "key value" lines, then
// "wave:" and the input samples, then "lines:" and the expected values, one per line.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qx/testing.h"

namespace qxmath_test {

struct Reference {
  std::map<std::string, std::string> keys;
  std::vector<float> wave, lines;
  double number(const std::string& key) const { return std::stod(keys.at(key)); }
};

// Reads tests/data/<file>.txt; an unreadable file fails the test and gives an empty reference.
inline Reference readReference(const std::string& file) {
  Reference r;
  std::ifstream in(qx::test::sourceDir() / "math/qxmath/tests/data" / (file + ".txt"));
  if (!in) ADD_FAILURE() << "reference " << file << " not found below " << qx::test::sourceDir();
  std::string key;
  std::vector<float>* into = nullptr;
  while (in >> key) {
    if (key == "wave:") into = &r.wave;
    else if (key == "lines:") into = &r.lines;
    else if (into) into->push_back(std::stof(key));
    else in >> r.keys[key];
  }
  return r;
}

}  // namespace qxmath_test
