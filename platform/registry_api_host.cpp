// The native build has no registry. Platform-free code that names the registry facade
// in a default argument still links; the stand-ins of the registry readers ignore it.
struct RegistryApi {};

const RegistryApi& RealRegistryApi() {
  static const RegistryApi api;
  return api;
}
