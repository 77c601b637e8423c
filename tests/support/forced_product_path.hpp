// A product path forced for the scope of one test, the automatic choice
// restored at the end, and the paths that this machine runs.
#pragma once

#include "numbers.hpp"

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
    for (const auto path : {limb_product::product_path::ifma, limb_product::product_path::mulx,
                            limb_product::product_path::mpfr})
        if (limb_product::product_path_available(path))
            paths.push_back(path);
    return paths;
}

inline std::string product_path_name(limb_product::product_path path)
{
    switch (path) {
    case limb_product::product_path::ifma:
        return "ifma";
    case limb_product::product_path::mulx:
        return "mulx";
    case limb_product::product_path::mpfr:
        break;
    }
    return "mpfr";
}
