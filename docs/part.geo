// The README's example part: a block with a cylindrical insert and a spherical inclusion,
// three regions, meshed into tetrahedra by Gmsh (docs/make-pictures.sh).
SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 2, 1, 1};
Cylinder(2) = {0.6, 0.5, 0, 0, 0, 1, 0.28};
Sphere(3) = {1.45, 0.5, 0.5, 0.3};
BooleanFragments{ Volume{1}; Delete; }{ Volume{2, 3}; Delete; }
// Each volume the fragments leave is a region of its own.
parts() = Volume "*";
For i In {0 : #parts() - 1}
  Physical Volume(i + 1) = {parts(i)};
EndFor
Mesh.CharacteristicLengthMax = 0.06;
