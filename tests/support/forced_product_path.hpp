// A product path forced for the scope of one test, the automatic choice
// restored at the end, and the paths that this machine runs.
#pragma once

#include "numbers/arithmetic_switches.hpp"
#include "numbers/product_backends.hpp"

#include <string>
#include <vector>

class forced_product_path {
public:
    explicit forced_product_path(limb_product::product_path path) { limb_product::force_product_path(path); }
    ~forced_product_path() { limb_product::choose_product_path_automatically(); }
    forced_product_path(const forced_product_path&) = delete;
    forced_product_path& operator=(const forced_product_path&) = delete;
};

// Every path the CPU has, fastest first: the kernels must give the same bits
// on each.
inline std::vector<limb_product::product_path> every_product_path()
{
    std::vector<limb_product::product_path> paths;
    for (const limb_product::product_backend& row : limb_product::product_backends())
        if (row.available())
            paths.push_back(row.path);
    return paths;
}

inline std::string product_path_name(limb_product::product_path path) { return limb_product::backend_of(path).name; }
