// The built-in material table.  The rows are kept as plain data; every import builds a new
// set of interpreter objects from them, so nothing a caller does to the dicts can reach the
// data here.
#include <array>

#include "materials.hpp"

namespace dorvin::materials {

namespace {

// One material as plain constants, so the whole table can be constexpr. The rows in kRows fill
// these fields by position: three of them are int, so swapping drill_vc, tap_vc or mill_vc here
// without changing every row still compiles and silently gives wrong speeds.
struct MaterialRow {
    const char *name;
    int drill_vc;
    // feeds[i] belongs to kTierDiametersMm[i]. A row with fewer than eight values still compiles,
    // its last tiers becoming 0.0; a ninth value does not compile.
    std::array<double, 8> feeds;  // mm/rev at the tier diameters below
    int tap_vc;
    int mill_vc;
    double fz;
};

// Shared by every row and kept in ascending order. The length must stay equal to that of
// MaterialRow::feeds, because build_entry counts over this array and uses the same index in feeds.
constexpr std::array<int, 8> kTierDiametersMm = {2, 4, 6, 10, 15, 20, 25, 30};

// The count must match the rows: one too many fails to compile, while one too few leaves a last
// row with a null name. Each name becomes a dictionary key, so it must be unique, and a user
// material of the same name replaces the whole built-in entry in the merge.
constexpr std::array<MaterialRow, 28> kRows = {{
    {"SS400 (Low Carbon Steel)",
     20,
     {0.03, 0.06, 0.09, 0.14, 0.22, 0.28, 0.34, 0.38},
     10,
     150,
     0.08},
    {"S45C (Medium Carbon Steel)",
     18,
     {0.03, 0.06, 0.09, 0.15, 0.24, 0.3, 0.37, 0.42},
     10,
     130,
     0.07},
    {"S50C (High Carbon Steel)", 15, {0.02, 0.05, 0.08, 0.14, 0.2, 0.27, 0.33, 0.37}, 8, 110, 0.06},
    {"40Cr (Chromium Steel Alloy)",
     16,
     {0.02, 0.05, 0.08, 0.14, 0.23, 0.29, 0.34, 0.38},
     8,
     120,
     0.06},
    {"42CrMo4 (Chromoly Alloy Steel)",
     13,
     {0.02, 0.05, 0.08, 0.13, 0.21, 0.27, 0.33, 0.37},
     6,
     100,
     0.05},
    {"SCM440 (Cr-Mo Alloy Steel)",
     14,
     {0.02, 0.05, 0.08, 0.13, 0.21, 0.27, 0.33, 0.37},
     7,
     100,
     0.05},
    {"SKD11 (Cold Work Tool Steel)",
     7,
     {0.01, 0.03, 0.04, 0.08, 0.12, 0.17, 0.21, 0.25},
     4,
     60,
     0.03},
    {"SKD61 (Hot Work Tool Steel)",
     9,
     {0.01, 0.03, 0.04, 0.08, 0.12, 0.17, 0.21, 0.25},
     5,
     65,
     0.03},
    {"NAK80 (Pre-hardened Mold Steel)",
     11,
     {0.01, 0.03, 0.04, 0.08, 0.12, 0.17, 0.2, 0.25},
     6,
     70,
     0.03},
    {"SS303 (Free-machining)", 30, {0.03, 0.05, 0.08, 0.13, 0.2, 0.25, 0.29, 0.34}, 10, 120, 0.06},
    {"SS304 (General)", 25, {0.03, 0.05, 0.08, 0.13, 0.2, 0.24, 0.27, 0.31}, 8, 100, 0.05},
    {"SS316 (Marine)", 20, {0.02, 0.05, 0.08, 0.12, 0.18, 0.23, 0.27, 0.31}, 6, 100, 0.05},
    {"SS316L (Low Carbon)", 20, {0.02, 0.05, 0.08, 0.12, 0.18, 0.23, 0.27, 0.31}, 6, 100, 0.05},
    {"17-4 PH", 17, {0.02, 0.04, 0.06, 0.11, 0.16, 0.21, 0.25, 0.29}, 5, 80, 0.04},
    {"Duplex 2205", 15, {0.02, 0.04, 0.06, 0.11, 0.15, 0.2, 0.23, 0.27}, 4, 80, 0.04},
    {"AL1100 (Commercial)", 225, {0.04, 0.09, 0.14, 0.2, 0.25, 0.3, 0.35, 0.42}, 30, 350, 0.12},
    {"AL2025 (Wrought)", 200, {0.04, 0.09, 0.14, 0.2, 0.25, 0.3, 0.35, 0.42}, 28, 300, 0.1},
    {"AL6061 (Al-Mg-Si)", 175, {0.03, 0.07, 0.11, 0.16, 0.23, 0.27, 0.34, 0.4}, 25, 300, 0.1},
    {"AL7075 (High Strength)",
     155,
     {0.03, 0.06, 0.11, 0.16, 0.21, 0.25, 0.29, 0.35},
     20,
     150,
     0.07},
    {"C360 Brass (Free-Cutting)",
     100,
     {0.03, 0.06, 0.09, 0.14, 0.23, 0.29, 0.34, 0.38},
     20,
     180,
     0.07},
    {"C932 Brass (Bearing Bronze)",
     80,
     {0.02, 0.04, 0.07, 0.11, 0.18, 0.23, 0.27, 0.31},
     18,
     150,
     0.06},
    {"C110 Copper (Electrolytic)",
     60,
     {0.02, 0.04, 0.07, 0.11, 0.17, 0.22, 0.26, 0.3},
     15,
     200,
     0.08},
    {"ABS", 225, {0.07, 0.15, 0.22, 0.3, 0.37, 0.45, 0.52, 0.6}, 20, 250, 0.15},
    {"POM (Delrin)", 200, {0.08, 0.18, 0.27, 0.36, 0.45, 0.54, 0.63, 0.75}, 20, 250, 0.15},
    {"PEEK", 125, {0.03, 0.07, 0.11, 0.16, 0.23, 0.27, 0.34, 0.4}, 18, 120, 0.1},
    {"EVA Foam", 350, {0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 1.05, 1.2}, 30, 350, 0.2},
    {"MDF", 250, {0.07, 0.15, 0.22, 0.3, 0.37, 0.45, 0.52, 0.6}, 25, 300, 0.18},
    {"Hardwood", 215, {0.07, 0.15, 0.22, 0.3, 0.37, 0.45, 0.52, 0.6}, 20, 250, 0.18},
}};

// Makes new containers on every call, so no two materials share a list or dict. For the SS400 row,
// Drilling gets Vc 20 and tiers (2, 0.03), (4, 0.06) up to (30, 0.38), Tapping gets Vc 10, and
// Milling gets Vc 150 with fz 0.08.
nb::dict build_entry(const MaterialRow &row) {
    nb::list tiers;
    for (size_t i = 0; i < kTierDiametersMm.size(); ++i)
        tiers.append(nb::make_tuple(nb::int_(kTierDiametersMm[i]), nb::float_(row.feeds[i])));

    nb::dict drilling;
    drilling["Vc"] = nb::int_(row.drill_vc);
    drilling["fn_tiers"] = tiers;

    nb::dict tapping;
    tapping["Vc"] = nb::int_(row.tap_vc);
    // The same for every material, which is why a row holds a tapping speed but no tapping feed.
    tapping["fn_is_pitch"] = nb::bool_(true);

    nb::dict milling;
    milling["Vc"] = nb::int_(row.mill_vc);
    milling["fz"] = nb::float_(row.fz);

    nb::dict entry;
    entry["Drilling"] = drilling;
    entry["Tapping"] = tapping;
    entry["Milling"] = milling;
    return entry;
}

}  // namespace

// Runs at each execution of the module, which binds the result as _DEFAULT_MATERIAL_DB. The merged
// database copies only the outer dict, so a change inside one of its built-in entries also shows
// in that default until the module is executed again.
nb::dict build_default_material_db() {
    nb::dict db;
    // Insertion follows the row order, and the dict keeps it, so the order of kRows is the order
    // in which callers iterate over the materials.
    for (const MaterialRow &row : kRows)
        db[row.name] = build_entry(row);
    return db;
}

}  // namespace dorvin::materials
