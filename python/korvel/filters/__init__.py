"""Functions of a mesh that return data (a mesh or a surface) to draw, measure, save or filter again."""
