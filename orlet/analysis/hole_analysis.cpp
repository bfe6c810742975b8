// Hole detection and classification: concave cylinder walls parallel to the setup's Z axis,
// grouped by their axis position in work coordinates, ordered top to bottom, kept when the
// top wall opens towards +Z, walked down by diameter and matched against the thread table.
//
// What real parts hold shapes the rules: a wall may be stored as several faces (half
// cylinders, ends split into arcs), partial cylinders (fillets, slot ends, holes broken into
// from the side) and convex ones (bosses, islands, turned shoulders) are no hole, and the
// host lists a face's edges in no particular order, so nothing here depends on that order.
//
// Host calls dominate the cost, so each host value is asked for once and kept: what is read
// while collecting the walls serves every later test.  A value that is kept is read with
// nb::getattr, which hands over the interpreter's new reference as it is (an accessor turned
// into an object takes a second one and drops it again).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orlet.hpp"
#include "records.hpp"

namespace orlet {

namespace {

constexpr double kAxisParallelMin = 0.9999;
constexpr double kOpensUpwardMin = 0.5;
// The mirror of the opening test: a neighbour at the hole's lower end facing -Z.
constexpr double kLeavesDownwardMax = -0.5;
constexpr double kDuplicateDiameterCm = 0.00001;
constexpr double kThreadWindowWideningMm = 0.00001;
constexpr double kTapFaceMatchCm = 0.000001;
// Edges of one end of a wall, and walls whose tops are level, differ by no more than this.
constexpr double kSameHeightCm = 0.00001;
// Arcs of a split wall meet end to end within this.
constexpr double kArcGapRad = 1e-4;
constexpr double kFullTurn = 2.0 * std::numbers::pi;

// An angular range [start, start + sweep] about the setup's Z axis, radians.
struct ArcSpan {
    double start, sweep;
};

// Whether the spans together go all the way round (`pieces` is room to work in).
bool closes_circle(const std::vector<ArcSpan> &spans,
                   std::vector<std::pair<double, double>> &pieces) {
    pieces.clear();
    for (const ArcSpan &span : spans) {
        if (!(span.sweep > 0.0) || !std::isfinite(span.start))
            continue;
        if (span.sweep >= kFullTurn - kArcGapRad)
            return true;
        double start = std::fmod(span.start, kFullTurn);
        if (start < 0.0)
            start += kFullTurn;
        double end = start + span.sweep;
        if (end > kFullTurn) {
            pieces.emplace_back(start, kFullTurn);
            pieces.emplace_back(0.0, end - kFullTurn);
        } else {
            pieces.emplace_back(start, end);
        }
    }
    std::sort(pieces.begin(), pieces.end());
    double covered = 0.0;
    for (const auto &[start, end] : pieces) {
        if (start > covered + kArcGapRad)
            return false;
        covered = std::max(covered, end);
    }
    return covered >= kFullTurn - kArcGapRad;
}

// An edge that bounds a wall across its axis: any edge but a line, which on a cylinder runs
// along it.  Circles, arcs, ellipses and elliptical arcs ("centred curves") have their centre
// on the axis.
struct WallEnd {
    nb::object edge;
    double height;             // work z of a centred curve's centre, of another curve's point
    nb::object point_on_edge;  // model coordinates, asked once when first needed
};

struct Wall {
    nb::object face;
    std::vector<WallEnd> ends;
    std::vector<ArcSpan> spans;  // what its centred curves cover round the axis
    double top, bottom;          // the highest and lowest end
    double diameter;             // cm, rounded to 6 decimals
    bool concave;                // material outside the cylinder: a hole's wall
    nb::object token;            // the face's entityToken, asked once when first needed
};

// A kind of curve whose centre lies on the axis of the cylinder it bounds: its type, the
// host class whose cast gives it (the cast looked up when the first such curve is met), and
// for a part of the curve the direction its angles are measured from.
struct RoundKind {
    nb::object type;
    nb::handle host_class;
    nb::handle reference;  // none for a whole curve
    nb::object cast;
};
constexpr size_t kRoundKinds = 4;

// An edge of a cylinder face that is no line, with its curve and the index of its kind in
// the round kinds (kRoundKinds for any other curve).
struct BoundEdge {
    size_t kind;
    nb::object edge, curve;
};

// A row of the thread table, held by the analysis' own copy of it.
struct ThreadWindow {
    nb::handle designation;
    nb::handle row;
    double lower_mm;
    double upper_mm;
};

// a.dotProduct(b) of two host vectors.
double dot(const nb::handle &a, const nb::handle &b) {
    return host_number(a.attr(attr_name<"dotProduct">())(b), "Vector3D.dotProduct");
}

// The x, y and z of a host vector.
void read_components(const nb::handle &vector, double (&components)[3]) {
    components[0] = host_number(nb::getattr(vector, attr_name<"x">()), "Vector3D.x");
    components[1] = host_number(nb::getattr(vector, attr_name<"y">()), "Vector3D.y");
    components[2] = host_number(nb::getattr(vector, attr_name<"z">()), "Vector3D.z");
}

struct Key {
    double x, y;
    bool operator==(const Key &other) const { return x == other.x && y == other.y; }
};

struct KeyHash {
    size_t operator()(const Key &key) const {
        size_t hx = std::hash<std::uint64_t>()(std::bit_cast<std::uint64_t>(key.x));
        size_t hy = std::hash<std::uint64_t>()(std::bit_cast<std::uint64_t>(key.y));
        return hx ^ (hy + 0x9e3779b97f4a7c15ULL + (hx << 6) + (hx >> 2));
    }
};

bool is_instance(const nb::handle &value, const nb::handle &type) {
    int result = PyObject_IsInstance(value.ptr(), type.ptr());
    if (result < 0)
        throw nb::python_error();
    return result != 0;
}

bool same_diameter(const Wall &a, const Wall &b) {
    return std::fabs(a.diameter - b.diameter) < kDuplicateDiameterCm;
}

// The two walls stand side by side over some height, not merely one above the other.
bool overlap_in_height(const Wall &a, const Wall &b) {
    return std::min(a.top, b.top) - std::max(a.bottom, b.bottom) > kSameHeightCm;
}

class HoleAnalysis {
  public:
    HoleAnalysis(nb::handle setup_z_axis, nb::handle model_to_wcs)
        : z_axis_(nb::borrow(setup_z_axis)), model_to_wcs_(nb::borrow(model_to_wcs)) {
        nb::object adsk = module_value(attr_name<"adsk">());
        core_ = nb::getattr(adsk, attr_name<"core">());
        fusion_ = nb::getattr(adsk, attr_name<"fusion">());
        cylinder_type_ =
            module_value(attr_name<"SurfaceTypes">()).attr(attr_name<"CylinderSurfaceType">());
    }

    nb::object run(nb::handle models) {
        std::vector<nb::object> bodies = collect_bodies(models);
        for (const nb::object &body : bodies)
            for_each_item(nb::getattr(body, attr_name<"faces">()),
                          [&](const nb::object &face) { collect_wall(face); });

        nb::list holes;
        for (const std::vector<size_t> &group : groups_) {
            nb::object hole = analyse_group(group);
            if (hole.is_valid())
                holes.append(hole);
        }
        if (nb::len(holes) == 0)
            return nb::none();
        return holes;
    }

  private:
    // The host's static functions and the curve kinds, looked up once, when the first
    // cylinder is found and when the first one parallel to the setup's Z axis is (the calls
    // themselves are made per face): many setups of a real part meet few cylinders or none,
    // or only cylinders across the axis.
    void ensure_cylinder_cast() {
        if (!cylinder_cast_.is_valid())
            cylinder_cast_ = host_cast(attr_name<"Cylinder">());
    }

    void ensure_curve_kinds() {
        if (line_type_.is_valid())
            return;
        nb::object curve_types = module_value(attr_name<"Curve3DTypes">());
        line_type_ = nb::getattr(curve_types, attr_name<"Line3DCurveType">());
        rounds_[0] = {nb::getattr(curve_types, attr_name<"Circle3DCurveType">()),
                      attr_name<"Circle3D">(), nb::handle(), nb::object()};
        rounds_[1] = {nb::getattr(curve_types, attr_name<"Arc3DCurveType">()),
                      attr_name<"Arc3D">(), attr_name<"referenceVector">(), nb::object()};
        rounds_[2] = {nb::getattr(curve_types, attr_name<"Ellipse3DCurveType">()),
                      attr_name<"Ellipse3D">(), nb::handle(), nb::object()};
        rounds_[3] = {nb::getattr(curve_types, attr_name<"EllipticalArc3DCurveType">()),
                      attr_name<"EllipticalArc3D">(), attr_name<"majorAxis">(), nb::object()};
    }

    nb::object host_cast(nb::handle host_class) {
        return nb::getattr(nb::getattr(core_, host_class), attr_name<"cast">());
    }

    const nb::object &cast_of(RoundKind &kind) {
        if (!kind.cast.is_valid())
            kind.cast = host_cast(kind.host_class);
        return kind.cast;
    }

    // The thread table's rows in table order, read when the first hole is matched: most
    // setups of a real part have few holes or none.  The analysis reads its own copy of the
    // table (of its items, for a mapping other than a dict): nothing else can change that
    // copy, so its rows need no reference of their own while the analysis holds it.
    const std::vector<ThreadWindow> &thread_windows() {
        if (!thread_rows_.is_valid()) {
            nb::object table = module_value(attr_name<"THREAD_RANGES">());
            nb::dict rows;
            if (PyDict_CheckExact(table.ptr())) {
                rows = nb::steal<nb::dict>(PyDict_Copy(table.ptr()));
                if (!rows.is_valid())
                    throw nb::python_error();
            } else {
                nb::object items = table.attr(attr_name<"items">())();
                if (PyDict_MergeFromSeq2(rows.ptr(), items.ptr(), 1) != 0)
                    throw nb::python_error();
            }
            thread_rows_ = rows;
            threads_.reserve(rows.size());
            for (auto [designation, row] : rows)
                threads_.push_back({designation, row, as_double(item_at(row, 0)),
                                    as_double(item_at(row, 1))});
        }
        return threads_;
    }

    std::vector<nb::object> collect_bodies(nb::handle models) {
        nb::object body_type = nb::getattr(fusion_, attr_name<"BRepBody">());
        nb::object occurrence_type = nb::getattr(fusion_, attr_name<"Occurrence">());
        std::vector<nb::object> bodies;
        for_each_item(models, [&](const nb::object &model) {
            if (is_instance(model, body_type)) {
                bodies.push_back(model);
            } else if (is_instance(model, occurrence_type)) {
                nb::object proxy = model.attr(attr_name<"createForAssemblyContext">())(
                    nb::getattr(core_, attr_name<"Matrix3D">()).attr(attr_name<"create">())());
                if (truthy(proxy))
                    for_each_item(nb::getattr(proxy, attr_name<"bRepBodies">()),
                                  [&](const nb::object &body) { bodies.push_back(body); });
            }
        });
        return bodies;
    }

    double work_z(const nb::object &model_point, nb::object *work_point = nullptr) {
        nb::object point = model_point.attr(attr_name<"copy">())();
        point.attr(attr_name<"transformBy">())(model_to_wcs_);
        double z = host_number(nb::getattr(point, attr_name<"z">()), "Point3D.z");
        if (work_point)
            *work_point = std::move(point);
        return z;
    }

    // The angles in a frame about the setup's Z axis (model coordinates), made on first use.
    void ensure_angle_frame() {
        if (frame_ready_)
            return;
        double z[3];
        read_components(z_axis_, z);
        double length = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
        for (double &c : z)
            c /= length;
        // u: the model axis least along Z, made perpendicular to it; v = Z x u.
        double helper[3] = {0.0, 0.0, 0.0};
        helper[std::fabs(z[0]) < 0.9 ? 0 : 1] = 1.0;
        double along = helper[0] * z[0] + helper[1] * z[1] + helper[2] * z[2];
        double norm = 0.0;
        for (int i = 0; i < 3; ++i) {
            frame_u_[i] = helper[i] - along * z[i];
            norm += frame_u_[i] * frame_u_[i];
        }
        norm = std::sqrt(norm);
        for (double &c : frame_u_)
            c /= norm;
        frame_v_[0] = z[1] * frame_u_[2] - z[2] * frame_u_[1];
        frame_v_[1] = z[2] * frame_u_[0] - z[0] * frame_u_[2];
        frame_v_[2] = z[0] * frame_u_[1] - z[1] * frame_u_[0];
        frame_ready_ = true;
    }

    // What an arc covers round the setup's Z axis: its angles run counter-clockwise about its
    // own normal from its reference direction, so an arc whose normal points down runs the
    // other way seen from +Z.  An elliptical arc on a cylinder is a slanted cut through it:
    // seen along the axis its angle from the major axis is the angle round the axis.
    ArcSpan arc_span(const nb::object &arc, nb::handle reference_name) {
        ensure_angle_frame();
        double start = host_number(nb::getattr(arc, attr_name<"startAngle">()), "startAngle");
        double end = host_number(nb::getattr(arc, attr_name<"endAngle">()), "endAngle");
        nb::object reference = nb::getattr(arc, reference_name);
        double r[3];
        read_components(reference, r);
        nb::object normal = nb::getattr(arc, attr_name<"normal">());
        bool upward = dot(normal, z_axis_) >= 0.0;
        double sweep = end - start;
        if (sweep < 0.0)
            sweep += kFullTurn;
        double reference_angle =
            std::atan2(r[0] * frame_v_[0] + r[1] * frame_v_[1] + r[2] * frame_v_[2],
                       r[0] * frame_u_[0] + r[1] * frame_u_[1] + r[2] * frame_u_[2]);
        double first = upward ? reference_angle + start : reference_angle - end;
        return {first, sweep};
    }

    void collect_wall(nb::handle face) {
        nb::object geometry = nb::getattr(face, attr_name<"geometry">());
        if (!equals(nb::getattr(geometry, attr_name<"surfaceType">()), cylinder_type_))
            return;
        if (!parallel_to_z(geometry))
            return;

        // Circles, arcs, ellipses and elliptical arcs have their centre on the axis; a line
        // runs along the wall; any other curve (kind kRoundKinds) is an end known by a point
        // on it.
        ensure_curve_kinds();
        edges_.clear();
        size_t centred = 0;
        for_each_item(nb::getattr(face, attr_name<"edges">()), [&](const nb::object &edge) {
            nb::object curve = nb::getattr(edge, attr_name<"geometry">());
            nb::object type = nb::getattr(curve, attr_name<"curveType">());
            if (equals(type, line_type_))
                return;
            size_t kind = 0;
            while (kind < kRoundKinds && !equals(type, rounds_[kind].type))
                ++kind;
            centred += kind < kRoundKinds;
            edges_.push_back({kind, edge, std::move(curve)});
        });
        if (centred == 0)
            return;  // with no centre on the axis there is no position to group by

        Wall wall{nb::borrow(face), {}, {}, 0.0, 0.0, 0.0, false, nb::object()};
        wall.ends.reserve(edges_.size());
        wall.spans.reserve(centred);
        // The position is the top centre of a circle or an arc, exactly on the axis at its
        // height; of an ellipse only where the face has neither (a tilted axis moves it).
        nb::object key_point, axis_point;  // work coordinates; model coordinates
        double key_height = -std::numeric_limits<double>::infinity();
        bool key_exact = false;
        for (size_t kind = 0; kind < kRoundKinds; ++kind) {
            RoundKind &round_kind = rounds_[kind];
            bool exact = kind < 2;
            for (auto &[edge_kind, edge, curve] : edges_) {
                if (edge_kind != kind)
                    continue;
                nb::object round_curve = cast_of(round_kind)(curve);
                nb::object center = nb::getattr(round_curve, attr_name<"center">());
                nb::object work_point;
                double height = work_z(center, &work_point);
                if (round_kind.reference.is_valid())
                    wall.spans.push_back(arc_span(round_curve, round_kind.reference));
                else
                    wall.spans.push_back({0.0, kFullTurn});
                if (!key_point.is_valid() || (exact && !key_exact) ||
                    (exact == key_exact && height > key_height)) {
                    key_point = std::move(work_point);
                    key_height = height;
                    key_exact = exact;
                }
                if (!axis_point.is_valid())
                    axis_point = std::move(center);
                wall.ends.push_back({std::move(edge), height, nb::object()});
            }
        }
        for (auto &[edge_kind, edge, curve] : edges_) {
            if (edge_kind != kRoundKinds)
                continue;
            nb::object point = nb::getattr(edge, attr_name<"pointOnEdge">());
            double height = work_z(point);
            wall.ends.push_back({std::move(edge), height, std::move(point)});
        }
        auto [lowest, highest] = std::minmax_element(
            wall.ends.begin(), wall.ends.end(),
            [](const WallEnd &a, const WallEnd &b) { return a.height < b.height; });
        wall.top = highest->height;
        wall.bottom = lowest->height;

        // The face's normal points out of the material: towards the axis on a hole's wall.
        WallEnd &probe = wall.ends.front();
        nb::object normal = face_normal(face, probe);
        nb::object towards_axis = point_on(probe).attr(attr_name<"vectorTo">())(axis_point);
        wall.concave = dot(normal, towards_axis) > 0.0;
        wall.diameter =
            round6(host_number(nb::getattr(geometry, attr_name<"radius">()), "geometry.radius") * 2.0);

        // Adding zero turns a rounded minus zero into zero, which the key must treat alike.
        Key key{round6(host_number(nb::getattr(key_point, attr_name<"x">()), "Point3D.x")) + 0.0,
                round6(host_number(nb::getattr(key_point, attr_name<"y">()), "Point3D.y")) + 0.0};
        auto [place, is_new] = group_of_key_.try_emplace(key, groups_.size());
        if (is_new)
            groups_.emplace_back();
        groups_[place->second].push_back(walls_.size());
        walls_.push_back(std::move(wall));
    }

    static const nb::object &point_on(WallEnd &end) {
        if (!end.point_on_edge.is_valid())
            end.point_on_edge = nb::getattr(end.edge, attr_name<"pointOnEdge">());
        return end.point_on_edge;
    }

    static nb::object face_normal(const nb::handle &face, WallEnd &end) {
        nb::object evaluator = nb::getattr(face, attr_name<"evaluator">());
        const nb::object &point = point_on(end);
        return unpack_exactly(evaluator.attr(attr_name<"getNormalAtPoint">())(point), 2)[1];
    }

    bool parallel_to_z(const nb::object &cylinder) {
        ensure_cylinder_cast();
        nb::object axis = nb::getattr(cylinder_cast_(cylinder), attr_name<"axis">());
        return std::fabs(dot(axis, z_axis_)) >= kAxisParallelMin;
    }

    enum class End { Upper, Lower };

    // Some face that meets one of the walls at that end faces the way out of the hole there:
    // +Z where a tool comes in at the top, -Z where the hole leaves the material at the
    // bottom.  Cylinders are passed over (a wall's other faces, its continuation), except
    // at the bottom a bore across the hole's axis, which the hole breaks out into.
    bool opens_at(const std::vector<size_t> &walls, End which) {
        for (size_t index : walls) {
            Wall &wall = walls_[index];
            for (WallEnd &end : wall.ends) {
                bool at_end = which == End::Upper ? end.height >= wall.top - kSameHeightCm
                                                  : end.height <= wall.bottom + kSameHeightCm;
                if (!at_end)
                    continue;
                bool opens = false;
                for_each_item(nb::getattr(end.edge, attr_name<"faces">()),
                              [&](const nb::object &adjacent) {
                    if (!wall.token.is_valid())
                        wall.token = nb::getattr(wall.face, attr_name<"entityToken">());
                    if (equals(nb::getattr(adjacent, attr_name<"entityToken">()), wall.token))
                        return true;
                    nb::object geometry = nb::getattr(adjacent, attr_name<"geometry">());
                    if (equals(nb::getattr(geometry, attr_name<"surfaceType">()), cylinder_type_) &&
                        (which == End::Upper || parallel_to_z(geometry)))
                        return true;
                    double along = dot(face_normal(adjacent, end), z_axis_);
                    opens = which == End::Upper ? along > kOpensUpwardMin
                                                : along < kLeavesDownwardMax;
                    return !opens;
                });
                if (opens)
                    return true;
            }
        }
        return false;
    }

    // A concave wall takes part when its faces close the circle (with the group's other faces
    // of its diameter beside it) and no material stands on its axis inside it (a ring
    // groove's island).
    bool takes_part(const Wall &wall, const std::vector<size_t> &group) {
        std::vector<ArcSpan> &spans = spans_;
        spans.assign(wall.spans.begin(), wall.spans.end());
        for (size_t index : group) {
            const Wall &other = walls_[index];
            if (&other == &wall)
                continue;
            if (!other.concave) {
                if (other.diameter < wall.diameter + kDuplicateDiameterCm &&
                    overlap_in_height(wall, other))
                    return false;
            } else if (same_diameter(wall, other) && overlap_in_height(wall, other)) {
                spans.insert(spans.end(), other.spans.begin(), other.spans.end());
            }
        }
        return closes_circle(spans, pieces_);
    }

    nb::object analyse_group(const std::vector<size_t> &group) {
        std::vector<size_t> &order = order_;
        order.clear();
        for (size_t index : group)
            if (walls_[index].concave && takes_part(walls_[index], group))
                order.push_back(index);
        if (order.empty())
            return nb::object();
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return number_after(walls_[a].top, walls_[b].top);
        });

        // A tool enters at the top: the top wall, with the faces of a wall split beside it.
        const Wall &first = walls_[order.front()];
        std::vector<size_t> &top_wall = top_wall_;
        top_wall.clear();
        for (size_t index : order)
            if (same_diameter(walls_[index], first) &&
                std::fabs(walls_[index].top - first.top) <= kSameHeightCm)
                top_wall.push_back(index);
        if (!opens_at(top_wall, End::Upper))
            return nb::object();

        // Walk down: keep each new, smaller diameter; the first wider face ends the hole.
        std::vector<const Wall *> &faces = faces_;
        std::vector<double> &diameters = diameters_;
        std::vector<size_t> &walked = walked_;
        faces.clear();
        diameters.clear();
        walked.clear();
        double previous = std::numeric_limits<double>::infinity();
        for (size_t index : order) {
            const Wall &wall = walls_[index];
            double diameter = wall.diameter;
            if (diameter > previous)
                break;
            walked.push_back(index);
            bool duplicate = std::any_of(diameters.begin(), diameters.end(), [&](double kept) {
                return std::fabs(diameter - kept) < kDuplicateDiameterCm;
            });
            if (duplicate)
                continue;
            faces.push_back(&wall);
            diameters.push_back(diameter);
            previous = diameter;
        }

        // The hole's bottom: from its narrowest face down through the faces of that diameter
        // beside or below it without a gap (a split wall).  A wall of that diameter further
        // down, past a gap, is another hole on the axis or lies beyond a cavity the hole
        // breaks into.  The hole goes through where its lowest faces leave the material.
        const Wall &narrowest = *faces.back();
        double lowest = narrowest.bottom;
        std::vector<size_t> &bottom_run = bottom_run_;
        bottom_run.clear();
        bool reached = false;
        for (size_t index : walked) {
            const Wall &wall = walls_[index];
            reached = reached || &wall == &narrowest;
            if (!reached || !same_diameter(wall, narrowest))
                continue;
            if (wall.top < lowest - kSameHeightCm)
                break;
            lowest = std::min(lowest, wall.bottom);
            bottom_run.push_back(index);
        }
        std::vector<size_t> &bottom_wall = bottom_wall_;
        bottom_wall.clear();
        for (size_t index : bottom_run)
            if (walls_[index].bottom <= lowest + kSameHeightCm)
                bottom_wall.push_back(index);
        bool through = opens_at(bottom_wall, End::Lower);
        return build_record(faces, diameters, through);
    }

    nb::object build_record(const std::vector<const Wall *> &faces,
                            const std::vector<double> &diameters, bool through) {
        size_t count = faces.size();
        double min_diameter_cm = *std::min_element(diameters.begin(), diameters.end());
        double min_diameter_mm = min_diameter_cm * 10.0;

        const ThreadWindow *thread = nullptr;
        for (const ThreadWindow &window : thread_windows()) {
            if (min_diameter_mm >= window.lower_mm - kThreadWindowWideningMm &&
                min_diameter_mm <= window.upper_mm + kThreadWindowWideningMm) {
                thread = &window;
                break;
            }
        }

        nb::object type_text =
            nb::borrow(count == 1 ? attr_name<"Simple Hole">() : attr_name<"Counterbore">());
        if (thread)
            type_text = attr_name<"{} (Thread Match: {})">().attr(attr_name<"format">())(
                type_text, thread->designation);

        nb::object tap_face;
        for (size_t i = 0; i < count; ++i) {
            if (std::fabs(diameters[i] - min_diameter_cm) < kTapFaceMatchCm) {
                tap_face = faces[i]->face;
                break;
            }
        }

        nb::list all_faces, segments, actual, report;
        std::vector<nb::object> diameter_values;
        for (size_t i = 0; i < count; ++i) {
            all_faces.append(faces[i]->face);
            nb::dict info;
            info[attr_name<"face">()] = faces[i]->face;
            info[attr_name<"is_through">()] = nb::bool_(through && i == count - 1);
            segments.append(info);
            diameter_values.push_back(nb::float_(diameters[i]));
            actual.append(diameter_values.back());
        }
        std::vector<size_t> largest_first(count);
        for (size_t i = 0; i < count; ++i)
            largest_first[i] = i;
        std::stable_sort(largest_first.begin(), largest_first.end(), [&](size_t a, size_t b) {
            return number_after(diameters[a], diameters[b]);
        });
        for (size_t i : largest_first)
            report.append(diameter_values[i]);

        nb::dict hole;
        hole[attr_name<"all_faces">()] = all_faces;
        hole[attr_name<"is_through_segments">()] = segments;
        hole[attr_name<"actual_diameters_cm">()] = actual;
        hole[attr_name<"is_tapped">()] = nb::bool_(thread != nullptr);
        hole[attr_name<"thread_data">()] = thread ? nb::borrow(thread->row) : nb::none();
        hole[attr_name<"tap_face">()] = tap_face.is_valid() ? tap_face : nb::none();
        hole[attr_name<"thread_designation">()] =
            thread ? nb::borrow(thread->designation) : nb::borrow(attr_name<"">());
        hole[attr_name<"report_type_str">()] = type_text;
        hole[attr_name<"report_diameters">()] = report;
        return hole;
    }

    nb::object z_axis_, model_to_wcs_, core_, fusion_, cylinder_cast_, cylinder_type_, line_type_;
    RoundKind rounds_[kRoundKinds];  // circle, arc, ellipse, elliptical arc
    bool frame_ready_ = false;
    double frame_u_[3] = {}, frame_v_[3] = {};
    nb::object thread_rows_;  // the analysis' copy of the thread table, once read
    std::vector<ThreadWindow> threads_;
    std::vector<Wall> walls_;
    std::vector<std::vector<size_t>> groups_;  // wall indices, in order of first discovery
    std::unordered_map<Key, size_t, KeyHash> group_of_key_;
    // Room to work in, kept from one face or group to the next for its storage: the edges of
    // the face being collected, and what one group's walk needs.
    std::vector<BoundEdge> edges_;
    std::vector<ArcSpan> spans_;
    std::vector<std::pair<double, double>> pieces_;
    std::vector<size_t> order_, top_wall_, walked_, bottom_run_, bottom_wall_;
    std::vector<const Wall *> faces_;
    std::vector<double> diameters_;
};

}  // namespace

nb::object helper_analyze_all_holes(nb::handle /*setup*/, nb::handle models,
                                    nb::handle setup_z_axis, nb::handle model_to_wcs_transform,
                                    nb::handle ui) {
    nb::object result = nb::none();
    nb::object failure_ui = nb::borrow(ui);
    run_guarded(
        "_helper_analyze_all_holes", "Hole Analysis Failed:\n", failure_ui,
        [&] { result = HoleAnalysis(setup_z_axis, model_to_wcs_transform).run(models); },
        FailureBox::Always);
    return result;
}

}  // namespace orlet
