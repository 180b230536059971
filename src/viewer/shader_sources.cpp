/*
 * Lights a mesh from its own normals in world space, where the window supplies the camera position
 * the fragment stage measures from.
 */
#include "viewer/shader_sources.h"

namespace korvel {

// modelInv must be the inverse of model: its transpose keeps normals perpendicular to their faces
// when model scales unevenly.
const char* const vertexShaderSource = R"glsl(#version 330 core

layout (location = 0) in vec3 aPos;
layout (location = 1) in vec3 aNormal;

out vec3 Normal;
out vec3 FragPos;

uniform mat4 model;
uniform mat4 modelInv;
uniform mat4 view;
uniform mat4 projection;

void main(){
    gl_Position = projection * view * model * vec4(aPos.x, aPos.y, aPos.z, 1.0);
    FragPos = (model * vec4(aPos, 1.0)).xyz;
    Normal = mat3(transpose(modelInv)) * aNormal;
})glsl";

// The absolute value lights a face alike whichever way its normal points. Light and view
// directions are the same vector, so the highlight peaks head-on, where the result is 0.8 * (0.4 +
// 0.8 + 0.2) = 1.12; edge-on only the ambient 0.32 is left.
const char* const fragmentShaderSource = R"glsl(#version 330 core

in vec3 Normal;
in vec3 FragPos;

out vec4 FragColor;

uniform vec3 viewPos;
uniform vec3 lightPos;
// uniform vec3 lightColor;
// uniform vec3 objectColor;


void main(){
    vec3 lightColor = vec3(1.0, 1.0, 1.0);
    vec3 objectColor = vec3(0.8, 0.8, 0.8);

    float ambientStrength = 0.4;
    vec3 ambient = ambientStrength * lightColor;

    float diffuseStrength = 0.8;
    vec3 norm = normalize(Normal);
    vec3 lightDir = normalize(viewPos - FragPos);
    // float diffuseIntensity = max(dot(norm, lightDir), 0.0);
    float diffuseIntensity = abs(dot(norm, lightDir));
    vec3 diffuse = diffuseIntensity * diffuseStrength * lightColor;

    float specularStrength = 0.2;
    vec3 viewDir = normalize(viewPos - FragPos);
    vec3 reflectDir = reflect(-lightDir, norm);
    float specularIntensity = pow(max(dot(viewDir, reflectDir), 0.0), 32);
    vec3 specular = specularIntensity * specularStrength * lightColor;

    vec3 result = objectColor * (ambient + diffuse + specular);
    FragColor = vec4(result, 1.0);
})glsl";

}  // namespace korvel
