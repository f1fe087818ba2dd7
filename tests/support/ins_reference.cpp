/*
 * Advances a levelling filter and a 15-state error-state filter by one step, rewriting the state
 * struct the caller passes in. Both rotate the attitude by dTheta, propagate the covariance
 * through a first-order transition matrix and feed the estimated error back into the attitude.
 * Levelling corrects on each call, the other step only with a fix pending. Both divide by dt, so
 * it must not be zero.
 */
#include "support/ins_reference.h"

namespace kelo::test {
namespace {
const Vec3d kG(0.0, 0.0, -kReferenceGravity);

Eigen::Matrix3d cross(const Vec3d& v) {
    Eigen::Matrix3d m;
    m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
    return m;
}
}  // namespace

Quatd referenceRotation(const Vec3d& theta) {
    const double angle = theta.norm();
    // A zero vector has no axis: theta / angle would be 0/0.
    if (angle < 2e-20) return Quatd::Identity();
    return Quatd(Eigen::AngleAxisd(angle, theta / angle));
}

void referenceAlignStep(ReferenceAlign& s, const Vec3d& dTheta, const Vec3d& dV, double dt) {
    s.alignQ = s.alignQ * referenceRotation(dTheta);  // not normalised
    // The levelling attitude stays unit to float rounding, which Eigen's rotations assume.
    const Eigen::Matrix3d r = s.alignQ.toRotationMatrix();
    const Vec3d fN = (s.alignQ * dV) / dt;

    Eigen::Matrix<double, 6, 1> z = Eigen::Matrix<double, 6, 1>::Zero();
    z.head<3>() = fN + kG;
    Mat6d h = Mat6d::Zero();
    h.topLeftCorner<3, 3>() = cross(-kG);
    Mat6d f = Mat6d::Zero();
    f.topRightCorner<3, 3>() = -r;
    f.bottomRightCorner<3, 3>() = -0.01 * Eigen::Matrix3d::Identity();
    const Mat6d phi = Mat6d::Identity() + f * dt;
    Eigen::Matrix<double, 6, 1> x = Eigen::Matrix<double, 6, 1>::Zero();
    s.p = phi * s.p * phi.transpose() + s.q * dt;

    const Mat6d sMatrix = h * s.p * h.transpose() + s.r;
    const Mat6d k = s.p * h.transpose() * sMatrix.inverse();
    // x starts from zero on each call, so this equals k * z; only its first three entries are used
    // afterwards.
    x = x + k * (z - h * x);
    s.p = s.p - k * sMatrix * k.transpose();
    s.alignQ = referenceRotation(x.head<3>()) * s.alignQ;
}

void referenceEskfStep(ReferenceEskf& s, const Vec3d& dTheta, const Vec3d& dV, double dt) {
    s.q = (s.q * referenceRotation(dTheta)).normalized();
    const Vec3d dVn = s.q * dV;
    s.velocity = s.velocity + dVn + kG * dt;
    // Takes the velocity just updated: from rest, with dV zero and dt = 0.01, velocity z becomes
    // -0.09806 and position z -0.0009806, not 0.
    s.position = s.position + s.velocity * dt;

    const Eigen::Matrix3d r = s.q.toRotationMatrix();
    const Vec3d fN = dVn / dt;
    Mat15d f = Mat15d::Zero();
    f.block<3, 3>(0, 9) = -r;
    f.block<3, 3>(3, 0) = cross(fN);
    f.block<3, 3>(3, 12) = r;
    f.block<3, 3>(6, 3) = Eigen::Matrix3d::Identity();
    const Mat15d phi = Mat15d::Identity() + f * dt;
    s.p = phi * s.p * phi.transpose() + s.qNoise * dt;
    if (!s.fixPending) return;

    s.fixPending = false;
    Eigen::Matrix<double, 3, 15> h = Eigen::Matrix<double, 3, 15>::Zero();
    h.block<3, 3>(0, 6) = Eigen::Matrix3d::Identity();
    const Vec3d z = s.position - s.fix;
    const Eigen::Matrix3d sMatrix = h * s.p * h.transpose() + s.r;
    const Eigen::Matrix<double, 15, 3> k = s.p * h.transpose() * sMatrix.inverse();
    const Eigen::Matrix<double, 15, 1> x = k * z;
    s.p = s.p - k * sMatrix * k.transpose();
    // eval() finishes the sum before s.p is overwritten, since the transpose reads the same
    // storage.
    s.p = 0.5 * (s.p + s.p.transpose()).eval();
    for (int i = 0; i < 15; ++i) s.p(i, i) = std::max(0.0, s.p(i, i));

    // The attitude error turns the estimate towards the truth and is applied as it stands; the
    // velocity and position errors are estimate minus truth, like z, and are subtracted.
    s.q = referenceRotation(x.head<3>()) * s.q;
    s.velocity -= x.segment<3>(3);
    s.position -= x.segment<3>(6);
}

}  // namespace kelo::test
