#pragma once
// A double-precision reference of the inertial filter's levelling and
// error-state steps, written from their formulas on top of Eigen (its
// quaternions, matrices and LU inverse) rather than on the library's own
// arithmetic, to pin the float implementation with independent numbers.
#include <Eigen/Dense>
#include <Eigen/Geometry>

namespace kelo::test {

using Vec3d = Eigen::Vector3d;
using Quatd = Eigen::Quaterniond;
using Mat6d = Eigen::Matrix<double, 6, 6>;
using Mat15d = Eigen::Matrix<double, 15, 15>;

constexpr double kReferenceGravity = 9.806;

// quat(theta): the rotation by the rotation vector theta.
Quatd referenceRotation(const Vec3d& theta);

struct ReferenceAlign {
    Quatd alignQ;
    Mat6d p, q, r;
};
// One levelling step on scaled increments (rad, m/s).
void referenceAlignStep(ReferenceAlign& s, const Vec3d& dTheta, const Vec3d& dV, double dt);

struct ReferenceEskf {
    Quatd q;
    Vec3d position, velocity;
    Mat15d p, qNoise;
    Eigen::Matrix3d r;
    bool fixPending = false;
    Vec3d fix;
};
// mechanise, propagation and, with a pending fix, update and feedback.
void referenceEskfStep(ReferenceEskf& s, const Vec3d& dTheta, const Vec3d& dV, double dt);

}  // namespace kelo::test
